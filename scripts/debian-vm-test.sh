#!/usr/bin/env bash
# The package on a whole Debian system: the system that
# scripts/debian-vm-image.sh makes (or finds in the test cache), booted under
# qemu in software emulation with its own kernel and initrd.
# tests/debvm/scenario.sh runs inside at boot and powers the machine off; its
# results are read back from the disk image.
#   scripts/debian-vm-test.sh amd64|arm64
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
arch=${1:?usage: scripts/debian-vm-test.sh amd64|arm64}
work="$top/build/debvm-$arch"
start=$SECONDS
. "$top/scripts/debvm-machine.sh"
deb=$(ls "$top"/build/package/irbeam_*_"$arch".deb)
image=$("$top/scripts/debian-vm-image.sh" "$arch")
mkdir -p "$work"

# This run's copy of the system, with the package and the scenario written in.
cp --sparse=always "$image/system.img" "$work/disk.img"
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
boot "$work/disk.img" "$log" 1500 "$image/vmlinuz" "$image/initrd" "root=/dev/vda rw quiet systemd.show_status=false"
results="$work/results.txt"
debugfs -c -R "cat /root/results.txt" "$work/disk.img" >"$results" 2>/dev/null || true
if ! grep -q '^debian-vm: ' "$results"; then
  echo "the scenario did not finish; the console:"; tail -n 40 "$log"; exit 1
fi
grep -E '^(ok  |FAIL|debian-vm:|figure: )' "$results"
echo "debian-vm-test $arch: $((SECONDS - start)) s"
grep -q '^debian-vm: 0 failed' "$results" || { echo "the scenario's whole output:"; cat "$results"; exit 1; }
