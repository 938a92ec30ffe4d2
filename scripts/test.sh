#!/usr/bin/env bash
# Runs every test: the format check; amd64 over the simulated GPIO, with
# warnings as errors and then with ASan and UBSan; amd64 against the real
# pigpio; the armhf and arm64 cross builds against the real pigpio with the
# whole suite under qemu, plain and with the sanitizers (LeakSanitizer cannot
# run under qemu); the three Debian packages; and the LIRC transmitter against
# real Linux kernels (amd64, and the packaged program for armhf and arm64)
# in virtual machines; the amd64 and arm64 packages on whole Debian systems in VMs,
# with its service; then every fuzz target for a short while.
set -euo pipefail
cd "$(dirname "$0")/.."

timings=()
stage() {
  local name=$1 start=$SECONDS
  shift
  printf '\n== %s ==\n' "$name"
  "$@"
  timings+=("$(printf '%-26s %5ss' "$name" $((SECONDS - start)))")
}

build_and_test() {
  cmake --preset "$1"
  cmake --build --preset "$1"
  ctest --preset "$1"
}

check_format() {
  git ls-files '*.cpp' '*.h' '*.c' | xargs clang-format --dry-run --Werror
}

pigpio_libraries() {
  scripts/build-pigpio.sh amd64
  scripts/build-pigpio.sh armhf
  scripts/build-pigpio.sh arm64
}

# One package: its contents, binaries of the right kind, clean manual pages,
# the configuration file as a conffile, the service units, lintian without
# errors, and pigpio recommended on a Pi, never required.
check_package() {
  local arch=$1 kind_pattern=$2 deb
  deb=$(ls build/package/irbeam_*_"$arch".deb)
  dpkg-deb -c "$deb"
  dpkg-deb -I "$deb"
  local unpacked program kind warnings
  unpacked=$(mktemp -d)
  dpkg-deb -x "$deb" "$unpacked"
  for program in irbeam irbeam-export irbeam-decode irbeam-mqtt; do
    kind=$(file -b "$unpacked/usr/bin/$program")
    echo "usr/bin/$program: $kind"
    [[ $kind == *$kind_pattern* ]]
    warnings=$(zcat "$unpacked/usr/share/man/man1/$program.1.gz" | groff -ww -z -man 2>&1)
    [ -z "$warnings" ] || { echo "$warnings"; return 1; }
  done
  # The example configuration, kept by dpkg as the user's own on upgrade.
  test -f "$unpacked/etc/irbeam.conf"
  [ "$(dpkg-deb -I "$deb" conffiles)" = /etc/irbeam.conf ]
  local unit
  for unit in irbeam-mqtt.service irbeam-mqtt@.service; do
    test -f "$unpacked/lib/systemd/system/$unit"
    systemd-analyze security --offline=true --threshold=20 "$unpacked/lib/systemd/system/$unit" |
      tail -n 1
  done
  # grep without -q reads to the end: -q would close the pipe early and
  # pipefail would count the writer's SIGPIPE as a failure.
  strings "$unpacked/usr/bin/irbeam" | grep -x /var/lib/irbeam/ >/dev/null
  if [ "$arch" = amd64 ]; then
    [ -z "$(dpkg-deb -f "$deb" Recommends)" ]
  else
    [ "$(dpkg-deb -f "$deb" Recommends)" = libpigpio1 ]
  fi
  if dpkg-deb -f "$deb" Depends | grep pigpio >/dev/null ||
     readelf -d "$unpacked/usr/bin/irbeam" | grep 'NEEDED.*pigpio' >/dev/null; then
    echo "$deb requires pigpio"; return 1
  fi
  lintian --fail-on error "$deb"
  rm -rf "$unpacked"
}

package() {
  scripts/package.sh
  check_package armhf "ARM, EABI5"
  check_package arm64 "ARM aarch64"
  check_package amd64 "x86-64"
}

benchmark() {
  build/ci/bench/run_bench --benchmark_min_time=0.05
  build/ci/bench/receive_bench --benchmark_min_time=0.05
}

stage "install" scripts/install-deps.sh test
stage "format" check_format
stage "amd64 sim" build_and_test ci
stage "amd64 sim asan+ubsan" build_and_test asan
stage "pigpio libraries" pigpio_libraries
stage "amd64 pigpio" build_and_test pigpio
stage "armhf pigpio (qemu)" build_and_test armhf
stage "armhf asan+ubsan (qemu)" build_and_test armhf-asan
stage "arm64 pigpio (qemu)" build_and_test arm64
stage "arm64 asan+ubsan (qemu)" build_and_test arm64-asan
stage "packages" package
stage "amd64 Debian system (VM)" scripts/debian-vm-test.sh amd64
stage "arm64 Debian system (VM)" scripts/debian-vm-test.sh arm64
stage "amd64 LIRC (VM)" scripts/vm-lirc-test.sh amd64
stage "armhf LIRC (VM)" scripts/vm-lirc-test.sh armhf
stage "arm64 LIRC (VM)" scripts/vm-lirc-test.sh arm64
stage "fuzz (20 s each)" scripts/fuzz.sh all 20
stage "benchmark" benchmark

printf '\n== stage times ==\n'
printf '%s\n' "${timings[@]}"
