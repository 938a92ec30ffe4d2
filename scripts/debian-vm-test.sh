#!/usr/bin/env bash
# The package on a whole Debian system: a root file system made by mmdebstrap
# through apt (systemd, udev, mosquitto, ir-ctl, Debian's kernel), written to
# a disk image with mke2fs -d, booted under qemu in software emulation with
# its own kernel and initrd. tests/debvm/scenario.sh runs inside at boot and
# powers the machine off; its results are read back from the disk image.
#   scripts/debian-vm-test.sh amd64
# The root file system is cached in build/debvm-ARCH/ for a day.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
arch=${1:?usage: scripts/debian-vm-test.sh amd64}
work="$top/build/debvm-$arch"
start=$SECONDS

case "$arch" in
  amd64) kernel=linux-image-amd64; qemu=(qemu-system-x86_64 -m 1024 -smp 2); console=ttyS0 ;;
  *) echo "no Debian-system machine for $arch yet" >&2; exit 2 ;;
esac
deb=$(ls "$top"/build/package/irbeam_*_"$arch".deb)

mkdir -p "$work"
tarball="$work/root.tar"
if [ ! -f "$tarball" ] || [ -n "$(find "$tarball" -mmin +1440)" ]; then
  rm -rf "$tarball" "$work/root.new.tar"
  # Documentation, manual pages and translations left out: a smaller image,
  # written faster.
  mmdebstrap --variant=apt --architectures="$arch" \
    --include=systemd,systemd-sysv,udev,mosquitto,mosquitto-clients,v4l-utils,kmod,$kernel,libmosquitto1,libcjson1,adduser,procps \
    --dpkgopt='path-exclude=/usr/share/doc/*' --dpkgopt='path-exclude=/usr/share/man/*' \
    --dpkgopt='path-exclude=/usr/share/locale/*' \
    bookworm "$work/root.new.tar" >"$work/mmdebstrap.log" 2>&1 || { tail -n 30 "$work/mmdebstrap.log"; exit 1; }
  # mmdebstrap takes the format from the name's ending: .tar, not .new.
  mv "$work/root.new.tar" "$tarball"
fi

root="$work/root"
rm -rf "$root"
mkdir -p "$root"
tar -C "$root" -xf "$tarball"
echo debvm >"$root/etc/hostname"
printf '127.0.0.1 localhost\n127.0.1.1 debvm\n::1 localhost ip6-localhost\n' >"$root/etc/hosts"
cp "$deb" "$top/tests/debvm/scenario.sh" "$root/root/"
cp "$top/tests/debvm/irbeam-scenario.service" "$root/etc/systemd/system/"
ln -sf /etc/systemd/system/irbeam-scenario.service \
  "$root/etc/systemd/system/multi-user.target.wants/irbeam-scenario.service"
# No login prompt on the console the scenario writes to.
ln -sf /dev/null "$root/etc/systemd/system/serial-getty@$console.service"
kernel_file=$(ls "$root"/boot/vmlinuz-* | head -n 1)
initrd_file=$(ls "$root"/boot/initrd.img-* | head -n 1)
cp "$kernel_file" "$work/vmlinuz"
cp "$initrd_file" "$work/initrd"
rm -f "$work/disk.img"
mke2fs -q -t ext4 -d "$root" "$work/disk.img" 2G
rm -rf "$root"

log="$work/console.log"
timeout 1500 "${qemu[@]}" -nographic -no-reboot -monitor none \
  -kernel "$work/vmlinuz" -initrd "$work/initrd" \
  -append "root=/dev/vda rw console=$console panic=-1 quiet systemd.show_status=false" \
  -drive "file=$work/disk.img,format=raw,if=virtio" -nic none >"$log" 2>&1 || true
results="$work/results.txt"
debugfs -c -R "cat /root/results.txt" "$work/disk.img" >"$results" 2>/dev/null || true
if ! grep -q '^debian-vm: ' "$results"; then
  echo "the scenario did not finish; the console:"; tail -n 40 "$log"; exit 1
fi
grep -E '^(ok  |FAIL|debian-vm:)' "$results"
echo "debian-vm-test $arch: $((SECONDS - start)) s"
grep -q '^debian-vm: 0 failed' "$results" || { echo "the scenario's whole output:"; cat "$results"; exit 1; }
