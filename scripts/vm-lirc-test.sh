#!/usr/bin/env bash
# Boots a stock Debian kernel under qemu with the kernel's rc-loopback module,
# whose /dev/lirc0 hands every transmitted signal back to its own receiver,
# and runs the real irbeam against it as an ordinary user (tests/vm/lirc_check.cpp).
#
#   scripts/vm-lirc-test.sh amd64   the simulated-GPIO build in build/ci
#   scripts/vm-lirc-test.sh armhf   the program from the armhf package (pigpio variant)
#   scripts/vm-lirc-test.sh arm64   the program from the arm64 package
#   scripts/vm-lirc-test.sh ARCH download   only the Debian packages, into the cache
#
# Needs the build (and for ARM the package) first. The kernel, busybox and
# ir-ctl come from Debian's packages, downloaded into the test cache
# (scripts/ci-cache.sh) and unpacked, never installed.
set -euo pipefail
arch=${1:?usage: scripts/vm-lirc-test.sh amd64|armhf|arm64}
top=$(cd "$(dirname "$0")/.." && pwd)
work="$top/build/vm-$arch"

case "$arch" in
  amd64)
    kernel_meta=linux-image-amd64; flavour=amd64
    qemu=(qemu-system-x86_64 -m 256); console=ttyS0
    libdirs=(/lib/x86_64-linux-gnu)
    program="$top/build/ci/irbeam"; tools="$top/build/ci"
    checker="$top/build/ci/tests/lirc_vm_check"; variant=sim; settings=/home/pi/etc/ac_save/ ;;
  armhf)
    kernel_meta=linux-image-armmp; flavour=armmp
    qemu=(qemu-system-arm -M virt -cpu cortex-a15 -m 256); console=ttyAMA0
    libdirs=(/usr/arm-linux-gnueabihf/lib /usr/lib/arm-linux-gnueabihf "$top/build/pigpio-armhf/lib")
    program=package; checker="$top/build/armhf/tests/lirc_vm_check"; variant=pigpio
    settings=/var/lib/irbeam/ ;;
  arm64)
    kernel_meta=linux-image-arm64; flavour=arm64
    qemu=(qemu-system-aarch64 -M virt -cpu cortex-a53 -m 256); console=ttyAMA0
    libdirs=(/usr/aarch64-linux-gnu/lib /usr/lib/aarch64-linux-gnu "$top/build/pigpio-arm64/lib")
    program=package; checker="$top/build/arm64/tests/lirc_vm_check"; variant=pigpio
    settings=/var/lib/irbeam/ ;;
  *) echo "unknown architecture $arch" >&2; exit 2 ;;
esac

. "$top/scripts/ci-cache.sh"
# The kernel's ABI number changes with its updates: ask the meta package.
kernel_pkg=$(apt-cache depends "$kernel_meta:$arch" | sed -n "s/^ *Depends: \(linux-image-[^ :]*-$flavour\).*/\1/p" | head -n 1)
[ -n "$kernel_pkg" ] || { echo "cannot resolve $kernel_meta:$arch" >&2; exit 1; }
bookworm_pkgs=("$kernel_pkg:$arch" "busybox-static:$arch" "v4l-utils:$arch")
download_bookworm() {
  (cd "$1" && apt-get download -q "${bookworm_pkgs[@]}" 2>&1 | grep -v '^W: Download is performed unsandboxed' || true)
  local pkg
  for pkg in "${bookworm_pkgs[@]}"; do ls "$1/${pkg%:*}"_*_"$arch".deb >/dev/null; done
}
# Debian 13's ir-ctl (v4l-utils 1.30) with its C library: only from 1.24 on
# does ir-ctl read the "+N -N" text that it prints, which Debian 12's cannot.
# Downloaded once through a private list of Debian 13's packages.
trixie_sources="Types: deb
URIs: http://deb.debian.org/debian
Suites: trixie
Components: main
Architectures: $arch
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg"
download_trixie() {
  local apt_dir opts
  apt_dir=$(mktemp -d)
  mapfile -t opts < <(ci_private_apt "$apt_dir")
  printf '%s\n' "$trixie_sources" >"$apt_dir/parts/trixie.sources"
  opts+=(-o "APT::Architectures::=$arch")
  apt-get "${opts[@]}" -q update >/dev/null
  (cd "$1" && apt-get "${opts[@]}" -q download "v4l-utils:$arch" "libc6:$arch")
  rm -rf "$apt_dir"
}
debs=$(ci_cache_entry "lirc-bookworm-$arch" "$(ci_versions_key "${bookworm_pkgs[@]}")")
ci_cache_make "$debs" download_bookworm
trixie_debs=$(ci_cache_entry "lirc-trixie-$arch" "$trixie_sources")
ci_cache_make "$trixie_debs" download_trixie
[ "${2:-}" = download ] && exit 0
mkdir -p "$work"
rm -rf "$work/unpacked-trixie"
for deb in "$trixie_debs"/v4l-utils_*_"$arch".deb "$trixie_debs"/libc6_*_"$arch".deb; do
  dpkg-deb -x "$deb" "$work/unpacked-trixie"
done

rm -rf "$work/unpacked"
for deb in "$debs"/*.deb; do
  dpkg-deb -x "$deb" "$work/unpacked"
done
if [ "$program" = package ]; then
  dpkg-deb -x "$(ls "$top"/build/package/irbeam_*_"$arch".deb)" "$work/unpacked"
  program="$work/unpacked/usr/bin/irbeam"; tools="$work/unpacked/usr/bin"
fi

# --- the initramfs ---------------------------------------------------------
root="$work/root"
rm -rf "$root"
mkdir -p "$root"/{bin,lib,mod,proc,sys,dev,tmp}
cp "$work/unpacked/bin/busybox" "$root/bin/"
cp "$program" "$root/bin/irbeam"
cp "$tools/irbeam-export" "$tools/irbeam-decode" "$root/bin/"
cp "$checker" "$root/bin/lirc_check"
cp "$work/unpacked/usr/bin/ir-ctl" "$root/bin/"
mkdir -p "$root/trixie"
cp "$work/unpacked-trixie/usr/bin/ir-ctl" "$root/trixie/"
cp -L "$work"/unpacked-trixie/usr/lib/*/libc.so.6 "$root/trixie/"
cp -L "$(ls "$work"/unpacked-trixie/usr/lib/*/ld-linux*.so.* | head -n 1)" "$root/trixie/ld.so"
modules=$(ls -d "$work"/unpacked/lib/modules/*/kernel/drivers/media/rc)
cp "$modules/rc-core.ko" "$modules/rc-loopback.ko" "$root/mod/"

# The dynamic programs' interpreter and libraries, from the target's own root.
find_lib() {
  local d
  for d in "${libdirs[@]}"; do [ -e "$d/$1" ] && { echo "$d/$1"; return; }; done
  echo "library $1 not found in ${libdirs[*]}" >&2; return 1
}
copy_libs() {
  local lib path
  for lib in $(readelf -d "$1" | sed -n 's/.*Shared library: \[\(.*\)\]/\1/p'); do
    [ -e "$root/lib/$lib" ] && continue
    path=$(find_lib "$lib")
    cp -L "$path" "$root/lib/$lib"
    copy_libs "$root/lib/$lib"
  done
}
for exe in "$root"/bin/irbeam* "$root/bin/ir-ctl"; do
  interp=$(readelf -l "$exe" | sed -n 's/.*Requesting program interpreter: \(.*\)\]/\1/p')
  mkdir -p "$root$(dirname "$interp")"
  [ -e "$root$interp" ] || cp -L "$(find_lib "$(basename "$interp")")" "$root$interp"
  copy_libs "$exe"
done
# irbeam loads pigpio only when it falls back to it: the library is there, as
# on Raspberry Pi OS, so that the fallback meets pigpio's own refusal to start
# in a machine that is not a Pi.
if [ "$variant" = pigpio ]; then
  cp -L "$(find_lib libpigpio.so.1)" "$root/lib/libpigpio.so.1"
  copy_libs "$root/lib/libpigpio.so.1"
fi

cat > "$root/init" <<EOF
#!/bin/busybox sh
/bin/busybox --install -s /bin
mount -t proc proc /proc
mount -t sysfs sys /sys
mount -t devtmpfs dev /dev
exec </dev/null >/dev/console 2>&1
insmod /mod/rc-core.ko && insmod /mod/rc-loopback.ko
# As Raspberry Pi OS has it: the device belongs to group video.
chown 0:44 /dev/lirc0 && chmod 660 /dev/lirc0
mkdir -p $settings && chmod 777 $settings
/bin/lirc_check $variant $settings
echo "lirc-vm: exit \$?"
poweroff -f
EOF
chmod 755 "$root/init"
(cd "$root" && find . | cpio -o -H newc --quiet | gzip -1 > "$work/initrd.gz")

# --- boot --------------------------------------------------------------------
vmlinuz=$(ls "$work"/unpacked/boot/vmlinuz-*)
log="$work/console.log"
start=$SECONDS
# Software emulation: /dev/kvm on these machines may hang a stock kernel.
timeout 300 "${qemu[@]}" -nodefaults -nographic -serial stdio -no-reboot \
  -kernel "$vmlinuz" -initrd "$work/initrd.gz" -append "console=$console panic=-1 quiet" \
  </dev/null >"$log" 2>&1 || true
# The console's escape sequences go, then what the checker printed shows.
tr -d '\r' <"$log" | sed -E 's/\x1b(\[[0-9;?]*[A-Za-z]|c)//g' | grep -E '^(ok  |FAIL|perf:|lirc-vm:)' || true
echo "vm-lirc-test $arch: $((SECONDS - start)) s"
grep -q "lirc-vm: exit 0" "$log"
