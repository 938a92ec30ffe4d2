#!/usr/bin/env bash
# The Debian 12 system that scripts/debian-vm-test.sh boots: a root file
# system made by mmdebstrap through apt (systemd, udev, mosquitto, ir-ctl,
# Debian's kernel), written to a disk image with mke2fs -d, with its kernel
# and initrd beside it. Kept in the test cache (scripts/ci-cache.sh) under a
# key made of this script, the first boot's script, the package list and the
# versions that Debian offers of those packages now; made again only when
# one of them changes. Prints the cache entry.
#   scripts/debian-vm-image.sh amd64|arm64
#
# A foreign architecture's maintainer scripts run here only through
# binfmt_misc and qemu-user, which many PCs have and the CI machines do not.
# Without them, for arm64 mmdebstrap only downloads and extracts the
# packages, and the machine installs them on its first boot
# (tests/debvm/first-boot.sh), from a small initramfs of its own; with them,
# mmdebstrap configures the system itself, as for amd64
# (IRBEAM_DEBVM_FIRST_BOOT=1 takes the first boot all the same).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
arch=${1:?usage: scripts/debian-vm-image.sh amd64|arm64}
. "$top/scripts/ci-cache.sh"
. "$top/scripts/debvm-machine.sh"

binfmt_runs() {
  local handler=/proc/sys/fs/binfmt_misc/qemu-aarch64
  [ "$arch" = arm64 ] && [ -r "$handler" ] && head -n 1 "$handler" | grep -qx enabled
}
if [ "$foreign" = yes ] && [ "${IRBEAM_DEBVM_FIRST_BOOT:-}" != 1 ] && binfmt_runs; then
  foreign=no
fi

# What mounts the disk of qemu's arm64 machine; ext4 asks for its checksum at
# mount time, not through modules.dep.
disk_modules="virtio_mmio virtio_pci virtio_blk crc32c_generic ext4"
packages=systemd,systemd-sysv,udev,mosquitto,mosquitto-clients,v4l-utils,kmod,$kernel,libmosquitto1,libcjson1,adduser,procps
# amd64 also runs the Home Assistant app's start script confined by its
# AppArmor profile, under tini, with a stand-in Supervisor.
[ "$arch" = amd64 ] && packages+=,apparmor,tini,jq,curl,python3
# arm64 also builds and runs the app's aarch64 image with podman, from a
# Debian 12 base of its own (/root/base, configured there as the system is),
# confined by the app's profile, with tini as the container's init.
[ "$arch" = arm64 ] && packages+=,podman,crun,apparmor,tini,python3,iproute2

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

# The app image's Debian 12 base for arm64, as a tarball: extracted only
# where the system's packages are, and then configured with them.
make_base() {
  local variant=(--variant=minbase)
  [ "$foreign" = yes ] && variant=(--variant=extract --skip=check/qemu --skip=cleanup/apt/cache
    --setup-hook=/usr/share/mmdebstrap/hooks/merged-usr/setup00.sh
    '--include=?essential' --include=apt,usr-is-merged)
  mmdebstrap "${variant[@]}" --architectures="$arch" bookworm "$work/base.tar" \
    >"$work/mmdebstrap-base.log" 2>&1 || { tail -n 30 "$work/mmdebstrap-base.log"; return 1; }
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
  if [ "$arch" = arm64 ]; then
    mkdir "$root/root/base"
    tar -C "$root/root/base" -xf "$work/base.tar"
    rm -f "$work/base.tar"
  fi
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
  # Room for the app's image on arm64 too.
  mke2fs -q -t ext4 -d "$root" "$work/disk.img" 3G
  rm -rf "$root"
  if [ "$foreign" = yes ]; then
    local t=$SECONDS
    boot "$work/disk.img" "$work/first-boot-console.log" 3000 "$work/vmlinuz" "$work/first-boot.gz" quiet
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

make_image() {
  work=$1
  local start=$SECONDS
  make_tarball
  [ "$arch" != arm64 ] || make_base
  make_system
  rm -f "$work/root.tar"
  echo "debian-vm-image $arch: made in $((SECONDS - start)) s" >&2
}

mapfile -t arch_packages < <(tr , '\n' <<<"$packages" | sed "s/\$/:$arch/")
entry=$(ci_cache_entry "debvm-$arch" "foreign=$foreign" "$packages" "$(ci_versions_key "${arch_packages[@]}")" \
  "$(ci_file_key "$0" "$top/scripts/debvm-machine.sh" "$top/tests/debvm/first-boot.sh")")
ci_cache_make "$entry" make_image >&2
echo "$entry"
