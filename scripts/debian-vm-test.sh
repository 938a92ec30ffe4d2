#!/usr/bin/env bash
# The package on a whole Debian system: the system that
# scripts/debian-vm-image.sh makes (or finds in the test cache), booted under
# qemu in software emulation with its own kernel and initrd.
# tests/debvm/scenario.sh runs inside at boot and powers the machine off; its
# results are read back from the disk image. With "app" (arm64), the
# scenario is the Home Assistant app's instead (tests/debvm/ha-app-scenario.sh):
# the repository that scripts/ha-app-repository.sh writes, its aarch64 image
# built and run with podman inside.
#   scripts/debian-vm-test.sh amd64|arm64 [app]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
arch=${1:?usage: scripts/debian-vm-test.sh amd64|arm64 [app]}
mode=${2:-package}
[ "$mode" = package ] || [ "$mode:$arch" = app:arm64 ] || { echo "usage: scripts/debian-vm-test.sh amd64|arm64 [app]"; exit 2; }
work="$top/build/debvm-$arch"
[ "$mode" = app ] && work="$top/build/debvm-$arch-app"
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
nic=none
if [ "$mode" = app ]; then
  cp "$top/tests/debvm/ha-app-scenario.sh" "$files/scenario.sh"
  "$top/scripts/ha-app-repository.sh" "$files/repo" >/dev/null
  cp "$top/scripts/ha-app-supervisor.py" "$files/repo/"
  sed -n 's/^project(irbeam VERSION \([0-9.]*\).*/\1/p' "$top/CMakeLists.txt" >"$files/version"
  nic=user,model=virtio-net-pci
fi
# The app's files: on arm64 the whole repository; on amd64, for the profile's
# test, its start script, profile and the stand-in Supervisor.
app_files=
if [ "$mode" = app ]; then
  cp "$top/tests/debvm/ha-app-common.sh" "$files/"
  app_files="write $files/version version
write $files/ha-app-common.sh ha-app-common.sh
$(cd "$files" && find repo -type d -printf 'mkdir %p\n' && find repo -type f -printf "write $files/%p %p\n")"
elif [ "$arch" = amd64 ]; then
  cp "$top/tests/debvm/ha-app-profile.sh" "$top/tests/debvm/ha-app-common.sh" "$top/ha-app/irbeam/run.sh" \
    "$top/ha-app/irbeam/apparmor.txt" "$top/scripts/ha-app-supervisor.py" "$files/"
  app_files="write $files/ha-app-profile.sh ha-app-profile.sh
write $files/ha-app-common.sh ha-app-common.sh
mkdir app
write $files/run.sh app/run.sh
write $files/apparmor.txt app/apparmor.txt
write $files/ha-app-supervisor.py app/ha-app-supervisor.py"
fi
debugfs -w -f - "$work/disk.img" >/dev/null 2>"$work/debugfs.log" <<EOF
cd /root
write $files/${deb##*/} ${deb##*/}
write $files/scenario.sh scenario.sh
$app_files
cd /etc/systemd/system
write $files/irbeam-scenario.service irbeam-scenario.service
cd /etc/systemd/system/multi-user.target.wants
symlink irbeam-scenario.service /etc/systemd/system/irbeam-scenario.service
EOF
rm -rf "$files"
debugfs -c -R "stat /root/scenario.sh" "$work/disk.img" 2>/dev/null | grep -q 'Mode:  0755' ||
  { echo "the scenario was not written into the image:"; cat "$work/debugfs.log"; exit 1; }

log="$work/console.log"
boot "$work/disk.img" "$log" 1500 "$image/vmlinuz" "$image/initrd" "root=/dev/vda rw quiet systemd.show_status=false" "$nic"
results="$work/results.txt"
debugfs -c -R "cat /root/results.txt" "$work/disk.img" >"$results" 2>/dev/null || true
if ! grep -q '^debian-vm: ' "$results"; then
  echo "the scenario did not finish; the console:"; tail -n 40 "$log"; exit 1
fi
grep -E '^(ok  |FAIL|debian-vm:|figure: )' "$results"
echo "debian-vm-test $arch $mode: $((SECONDS - start)) s"
grep -q '^debian-vm: 0 failed' "$results" || { echo "the scenario's whole output:"; cat "$results"; exit 1; }
