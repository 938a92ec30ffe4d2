#!/usr/bin/env bash
# The package on a whole Debian system: a root file system made by mmdebstrap
# through apt (systemd, udev, mosquitto, ir-ctl, Debian's kernel), written to
# a disk image with mke2fs -d, booted under qemu in software emulation with
# its own kernel and initrd. tests/debvm/scenario.sh runs inside at boot and
# powers the machine off; its results are read back from the disk image.
#   scripts/debian-vm-test.sh amd64|arm64
# The configured system image is cached in build/debvm-ARCH/ for a day.
#
# A foreign architecture's maintainer scripts cannot run here (no
# binfmt_misc), so for arm64 mmdebstrap only downloads and extracts the
# packages, and the machine installs them on its first boot
# (tests/debvm/first-boot.sh), from a small initramfs of its own.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
arch=${1:?usage: scripts/debian-vm-test.sh amd64|arm64}
work="$top/build/debvm-$arch"
start=$SECONDS

case "$arch" in
  amd64) kernel=linux-image-amd64; qemu=(qemu-system-x86_64 -m 1024 -smp 2)
         console=ttyS0; foreign=no ;;
  arm64) kernel=linux-image-arm64; qemu=(qemu-system-aarch64 -M virt -cpu cortex-a53 -m 1024 -smp 2)
         console=ttyAMA0; foreign=yes ;;
  *) echo "no Debian-system machine for $arch" >&2; exit 2 ;;
esac
deb=$(ls "$top"/build/package/irbeam_*_"$arch".deb)
# What mounts the disk of qemu's arm64 machine; ext4 asks for its checksum at
# mount time, not through modules.dep.
disk_modules="virtio_mmio virtio_pci virtio_blk crc32c_generic ext4"
packages=systemd,systemd-sysv,udev,mosquitto,mosquitto-clients,v4l-utils,kmod,$kernel,libmosquitto1,libcjson1,adduser,procps

# Every image booted is a copy made again when it fails, so the guest's
# flushes need not reach the host's disk (cache=unsafe).
boot() {  # boot LOG TIMEOUT KERNEL INITRD APPEND
  timeout "$2" "${qemu[@]}" -nographic -no-reboot -monitor none \
    -kernel "$3" -initrd "$4" -append "console=$console panic=-1 $5" \
    -drive "file=$work/disk.img,format=raw,if=virtio,cache=unsafe" -nic none >"$1" 2>&1 || true
}

# The root file system, as a tarball.
make_tarball() {
  local variant=(--variant=apt)
  # Extract only, keeping the packages for the first boot, with /usr merged
  # as mmdebstrap would do in a chroot.
  [ "$foreign" = yes ] && variant=(--variant=extract --skip=check/qemu --skip=cleanup/apt/cache
    --setup-hook=/usr/share/mmdebstrap/hooks/merged-usr/setup00.sh
    '--include=?essential' --include=apt,usr-is-merged,busybox-static)
  # Documentation, manual pages and translations left out: a smaller image,
  # written faster.
  rm -f "$work/root.new.tar"
  mmdebstrap "${variant[@]}" --architectures="$arch" --include="$packages" \
    --dpkgopt='path-exclude=/usr/share/doc/*' --dpkgopt='path-exclude=/usr/share/man/*' \
    --dpkgopt='path-exclude=/usr/share/locale/*' \
    bookworm "$work/root.new.tar" >"$work/mmdebstrap.log" 2>&1 || { tail -n 30 "$work/mmdebstrap.log"; return 1; }
  # mmdebstrap takes the format from the name's ending: .tar, not .new.
  mv "$work/root.new.tar" "$work/root.tar"
}

# The kernel and initramfs modules that mount the disk, for the first boot.
first_boot_initrd() {
  local root=$1 kver=$2 initrd="$work/first-boot-root" m
  depmod -b "$root" "$kver"
  rm -rf "$initrd"
  mkdir -p "$initrd"/{bin,mod,proc,sys,dev,mnt}
  cp "$root/bin/busybox" "$initrd/bin/"
  # Each module after those it needs, as modules.dep lists them.
  : >"$initrd/modules"
  for m in $disk_modules; do
    sed -n "s|^\(kernel/[^:]*/$m.ko\): *\(.*\)|\1 \2|p" "$root/lib/modules/$kver/modules.dep" |
      tr ' ' '\n' | tac
  done | awk 'NF && !seen[$0]++' | while read -r m; do
    cp "$root/lib/modules/$kver/$m" "$initrd/mod/"
    basename "$m" >>"$initrd/modules"
  done
  cat >"$initrd/init" <<'EOF'
#!/bin/busybox sh
/bin/busybox --install -s /bin
mount -t proc proc /proc
mount -t sysfs sys /sys
mount -t devtmpfs dev /dev
for m in $(cat /modules); do insmod /mod/$m; done
mount -t ext4 /dev/vda /mnt
mount --bind /dev /mnt/dev
mount -t proc proc /mnt/proc
mount -t sysfs sys /mnt/sys
chroot /mnt /bin/sh /root/first-boot.sh >/mnt/root/first-boot.log 2>&1
echo "first-boot: exit $?" >>/mnt/root/first-boot.log
umount /mnt/sys /mnt/proc /mnt/dev
mount -o remount,ro /mnt
sync
poweroff -f
EOF
  chmod 755 "$initrd/init"
  cp "$root/boot/vmlinuz-$kver" "$work/vmlinuz"
  (cd "$initrd" && find . | cpio -o -H newc --quiet | gzip -1 >"$work/first-boot.gz")
  rm -rf "$initrd"
}

# The configured system: the disk image with its kernel and initrd beside it.
make_system() {
  local root="$work/root" kver
  rm -rf "$root" "$work/system.img"
  mkdir -p "$root"
  tar -C "$root" -xf "$work/root.tar"
  kver=$(basename "$(ls -d "$root"/lib/modules/*)")
  echo debvm >"$root/etc/hostname"
  printf '127.0.0.1 localhost\n127.0.1.1 debvm\n::1 localhost ip6-localhost\n' >"$root/etc/hosts"
  # No login prompt on the console the scenario writes to.
  ln -sf /dev/null "$root/etc/systemd/system/serial-getty@$console.service"
  if [ "$foreign" = yes ]; then
    cp "$top/tests/debvm/first-boot.sh" "$root/root/"
    # The machine's own initrd, made under emulation on the first boot, with
    # only what finds this machine's disk: Debian's default, most modules,
    # takes there many minutes, one modprobe per module.
    printf 'MODULES=list\n' >"$root/etc/initramfs-tools/conf.d/debvm"
    printf '%s\n' $disk_modules >"$root/usr/share/initramfs-tools/modules.d/debvm"
    first_boot_initrd "$root" "$kver"
  else
    cp "$root/boot/vmlinuz-$kver" "$work/vmlinuz"
    cp "$root/boot/initrd.img-$kver" "$work/initrd"
  fi
  rm -f "$work/disk.img"
  mke2fs -q -t ext4 -d "$root" "$work/disk.img" 2G
  rm -rf "$root"
  if [ "$foreign" = yes ]; then
    local t=$SECONDS
    boot "$work/first-boot-console.log" 3000 "$work/vmlinuz" "$work/first-boot.gz" quiet
    debugfs -c -R "cat /root/first-boot.log" "$work/disk.img" >"$work/first-boot.log" 2>/dev/null || true
    if ! grep -q '^first-boot: exit 0' "$work/first-boot.log"; then
      echo "the first boot did not install the system:"
      tail -n 30 "$work/first-boot.log" "$work/first-boot-console.log"
      return 1
    fi
    echo "first boot: $((SECONDS - t)) s"
    debugfs -c -R "dump /boot/initrd.img-$kver $work/initrd" "$work/disk.img" 2>/dev/null
    [ -s "$work/initrd" ] || { echo "the first boot made no initrd for $kver"; return 1; }
  fi
  mv "$work/disk.img" "$work/system.img"
}

mkdir -p "$work"
if [ ! -f "$work/root.tar" ] || [ -n "$(find "$work/root.tar" -mmin +1440)" ]; then
  make_tarball
fi
if [ ! -f "$work/system.img" ] || [ "$work/root.tar" -nt "$work/system.img" ] ||
   [ "$top/tests/debvm/first-boot.sh" -nt "$work/system.img" ]; then
  make_system
fi

# This run's copy of the system, with the package and the scenario written in.
cp --sparse=always "$work/system.img" "$work/disk.img"
files="$work/files"
rm -rf "$files"
mkdir -p "$files"
cp "$deb" "$top/tests/debvm/scenario.sh" "$top/tests/debvm/irbeam-scenario.service" "$files/"
debugfs -w -f - "$work/disk.img" >/dev/null 2>"$work/debugfs.log" <<EOF
cd /root
write $files/${deb##*/} ${deb##*/}
write $files/scenario.sh scenario.sh
cd /etc/systemd/system
write $files/irbeam-scenario.service irbeam-scenario.service
cd /etc/systemd/system/multi-user.target.wants
symlink irbeam-scenario.service /etc/systemd/system/irbeam-scenario.service
EOF
rm -rf "$files"
debugfs -c -R "stat /root/scenario.sh" "$work/disk.img" 2>/dev/null | grep -q 'Mode:  0755' ||
  { echo "the scenario was not written into the image:"; cat "$work/debugfs.log"; exit 1; }

log="$work/console.log"
boot "$log" 1500 "$work/vmlinuz" "$work/initrd" "root=/dev/vda rw quiet systemd.show_status=false"
results="$work/results.txt"
debugfs -c -R "cat /root/results.txt" "$work/disk.img" >"$results" 2>/dev/null || true
if ! grep -q '^debian-vm: ' "$results"; then
  echo "the scenario did not finish; the console:"; tail -n 40 "$log"; exit 1
fi
grep -E '^(ok  |FAIL|debian-vm:|figure: )' "$results"
echo "debian-vm-test $arch: $((SECONDS - start)) s"
grep -q '^debian-vm: 0 failed' "$results" || { echo "the scenario's whole output:"; cat "$results"; exit 1; }
