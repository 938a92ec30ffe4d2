# Sourced by scripts/debian-vm-image.sh and scripts/debian-vm-test.sh: the
# emulated machine of each architecture, and how it boots a disk image.
case "$arch" in
  amd64) kernel=linux-image-amd64; qemu=(qemu-system-x86_64 -m 1024 -smp 2)
         console=ttyS0; foreign=no ;;
  arm64) kernel=linux-image-arm64; qemu=(qemu-system-aarch64 -M virt -cpu cortex-a53 -m 1024 -smp 2)
         console=ttyAMA0; foreign=yes ;;
  *) echo "no Debian-system machine for $arch" >&2; exit 2 ;;
esac

# Every image booted is a copy made again when it fails, so the guest's
# flushes need not reach the host's disk (cache=unsafe).
# No network, unless NIC says otherwise: the app's image build reaches
# Debian's packages through qemu's own NAT (user,model=virtio-net-pci).
boot() {  # boot DISK LOG TIMEOUT KERNEL INITRD APPEND [NIC]
  timeout "$3" "${qemu[@]}" -nographic -no-reboot -monitor none \
    -kernel "$4" -initrd "$5" -append "console=$console panic=-1 $6" \
    -drive "file=$1,format=raw,if=virtio,cache=unsafe" -nic "${7:-none}" >"$2" 2>&1 || true
}
