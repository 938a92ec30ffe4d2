#!/usr/bin/env bash
# Runs every test: the format check; amd64 over the simulated GPIO, with
# warnings as errors and then with ASan and UBSan; amd64 against the real
# pigpio; the armhf and arm64 cross builds against the real pigpio with the
# whole suite under qemu, armhf with the sanitizers too (LeakSanitizer cannot
# run under qemu); the three Debian packages; the LIRC transmitter against
# real Linux kernels in virtual machines (amd64, and the packaged armhf
# program); the amd64 and arm64 packages with their service on whole Debian
# systems in VMs; the Home Assistant app built and run with podman; every
# fuzz target for a short while; the benchmarks.
#
#   scripts/test.sh [--budget MINUTES]
#
# Stages that do not need each other run side by side, each with its log in
# build/test-logs/; a failed stage's log ends the output. The Debian
# systems' images, the VMs' kernels and pigpio are made from Debian's
# packages into the test cache (scripts/ci-cache.sh) beside the builds, and
# only when what they are made from has changed. With --budget, a run that
# takes longer than MINUTES fails and names its slowest stages.
set -euo pipefail
cd "$(dirname "$0")/.."

budget=
case "${1:-}" in
  --budget) budget=${2:?usage: scripts/test.sh [--budget MINUTES]} ;;
  "") ;;
  *) echo "usage: scripts/test.sh [--budget MINUTES]" >&2; exit 2 ;;
esac

jobs=$(nproc)
logs=build/test-logs
status_dir=$logs/status
rm -rf "$logs"
mkdir -p "$status_dir"

# --- the stages ------------------------------------------------------------
build_and_test() {
  cmake --preset "$1"
  # No new job while the machine is loaded: stages share it.
  cmake --build --preset "$1" -- -l "$jobs"
  ctest --preset "$1" -j "$jobs"
}

check_format() {
  git ls-files '*.cpp' '*.h' '*.c' | xargs clang-format --dry-run --Werror
  # The folders of src/ include one another one way only.
  python3 scripts/check-layers.py
  tests/scripts/test_scripts_test.sh
}

pigpio_libraries() {
  scripts/build-pigpio.sh amd64
  scripts/build-pigpio.sh armhf
  scripts/build-pigpio.sh arm64
}

lirc_downloads() {
  scripts/vm-lirc-test.sh amd64 download
  scripts/vm-lirc-test.sh armhf download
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
  check_preinst "$arch" "$deb"
  lintian --fail-on error "$deb"
  rm -rf "$unpacked"
}

# The armhf package refuses an ARMv6 Pi (its programs are ARMv7's), and
# takes a Pi 2 or later; the others have no such check.
check_preinst() {
  local arch=$1 deb=$2 control
  control=$(mktemp -d)
  dpkg-deb -e "$deb" "$control"
  if [ "$arch" != armhf ]; then
    [ ! -e "$control/preinst" ]
    rm -rf "$control"
    return
  fi
  printf 'processor\t: 0\nmodel name\t: ARMv6-compatible processor rev 7 (v6l)\nBogoMIPS\t: 697.95\nCPU architecture: 7\n' \
    >"$control/v6"
  printf 'processor\t: 0\nmodel name\t: ARMv7 Processor rev 4 (v7l)\nCPU architecture: 7\n' >"$control/v7"
  if IRBEAM_CPUINFO="$control/v6" "$control/preinst" install 2>"$control/said"; then
    echo "the armhf package installs on an ARMv6 Pi"; return 1
  fi
  grep 'Build irbeam from source' "$control/said" >/dev/null
  IRBEAM_CPUINFO="$control/v7" "$control/preinst" install
  IRBEAM_CPUINFO="$control/v6" "$control/preinst" remove
  rm -rf "$control"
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

# id | name | the stages it needs | what it runs. Every stage needs the
# installed packages; the images, downloads and pigpio need no code.
stages=(
  "format|format||check_format"
  "image-amd64|amd64 Debian image||scripts/debian-vm-image.sh amd64"
  "image-arm64|arm64 Debian image||scripts/debian-vm-image.sh arm64"
  "lirc-debs|LIRC VM packages||lirc_downloads"
  "pigpio|pigpio libraries||pigpio_libraries"
  "ci|amd64 sim||build_and_test ci"
  "asan|amd64 sim asan+ubsan||build_and_test asan"
  "pigpio-amd64|amd64 pigpio|pigpio|build_and_test pigpio"
  "armhf|armhf pigpio (qemu)|pigpio|build_and_test armhf"
  "armhf-asan|armhf asan+ubsan (qemu)|pigpio|build_and_test armhf-asan"
  "arm64|arm64 pigpio (qemu)|pigpio|build_and_test arm64"
  "packages|packages|pigpio|package"
  "debvm-amd64|amd64 Debian system (VM)|packages image-amd64|scripts/debian-vm-test.sh amd64"
  "debvm-arm64|arm64 Debian system (VM)|packages image-arm64|scripts/debian-vm-test.sh arm64"
  "app-arm64|arm64 app (VM, podman)|packages image-arm64|scripts/debian-vm-test.sh arm64 app"
  "lirc-amd64|amd64 LIRC (VM)|ci lirc-debs|scripts/vm-lirc-test.sh amd64"
  "lirc-armhf|armhf LIRC (VM)|armhf packages lirc-debs|scripts/vm-lirc-test.sh armhf"
  "ha-app|Home Assistant app (podman)|packages|scripts/ha-app-test.sh"
  "fuzz|fuzz (20 s each)||scripts/fuzz.sh all 20"
  "benchmark|benchmark|ci|benchmark"
)

field() { cut -d'|' -f"$2" <<<"$1"; }

# --- running them ----------------------------------------------------------
declare -A started finished result pid_of
run_start=$SECONDS

launch() {
  local id=$1 name=$2 command=$3
  started[$id]=$SECONDS
  printf '== %s: started\n' "$name"
  (
    # A stage's own failure status, whatever its last command was.
    set -euo pipefail
    eval "$command"
  ) >"$logs/$id.log" 2>&1 </dev/null &
  pid_of[$!]=$id
}

# Runs what is ready, one stage after another as the stages they need end;
# a stage whose needs failed does not run.
# Every need names a stage: an unknown one would wait for ever.
check_needs() {
  local line dep
  for line in "${stages[@]}"; do
    for dep in $(field "$line" 3); do
      [ -n "$(name_of "$dep")" ] || { echo "stage $(field "$line" 1) needs \"$dep\", which is no stage"; return 1; }
    done
  done
}

run_stages() {
  local pending=("${stages[@]}") waiting line id deps dep ready blocked pid rc
  while [ ${#pending[@]} -gt 0 ] || [ ${#pid_of[@]} -gt 0 ]; do
    waiting=()
    for line in "${pending[@]}"; do
      id=$(field "$line" 1)
      deps=$(field "$line" 3)
      ready=yes blocked=
      for dep in $deps; do
        case "${result[$dep]:-}" in
          ok) ;;
          "") ready= ;;
          *) blocked=$dep ;;
        esac
      done
      if [ -n "$blocked" ]; then
        result[$id]="not run"
        printf '== %s: not run (%s failed)\n' "$(field "$line" 2)" "$(name_of "$blocked")"
      elif [ -n "$ready" ]; then
        launch "$id" "$(field "$line" 2)" "$(field "$line" 4)"
      else
        waiting+=("$line")
      fi
    done
    pending=("${waiting[@]}")
    [ ${#pid_of[@]} -gt 0 ] || continue
    rc=0
    wait -n -p pid "${!pid_of[@]}" || rc=$?
    id=${pid_of[$pid]}
    unset "pid_of[$pid]"
    finished[$id]=$SECONDS
    if [ "$rc" -eq 0 ]; then result[$id]=ok; else result[$id]="FAILED ($rc)"; fi
    printf '== %s: %s in %ss\n' "$(name_of "$id")" "${result[$id]}" \
      $((finished[$id] - started[$id]))
  done
}

name_of() {
  local line
  for line in "${stages[@]}"; do
    [ "$(field "$line" 1)" = "$1" ] && { field "$line" 2; return; }
  done
}

# The chain of stages that ended last: each stage and the one it waited for
# longest.
critical_path() {
  local id=$1 path="" line dep latest
  while [ -n "$id" ]; do
    path=" > $(name_of "$id")$path"
    latest=
    for line in "${stages[@]}"; do
      [ "$(field "$line" 1)" = "$id" ] || continue
      for dep in $(field "$line" 3); do
        if [ -z "$latest" ] || [ "${finished[$dep]:-0}" -gt "${finished[$latest]:-0}" ]; then
          latest=$dep
        fi
      done
    done
    id=$latest
  done
  echo "install$path"
}

stage_table() {
  local line id
  printf '\n== stage times (%s cores) ==\n' "$jobs"
  printf '%-28s %6s %6s %6s  %s\n' stage start end took result
  printf '%-28s %6s %6s %6ss  %s\n' install 0 "$install_time" "$install_time" ok
  for line in "${stages[@]}"; do
    id=$(field "$line" 1)
    [ -n "${started[$id]:-}" ] || { printf '%-28s %6s %6s %6s   %s\n' "$(field "$line" 2)" - - - "${result[$id]:-}"; continue; }
    printf '%-28s %6s %6s %6ss  %s\n' "$(field "$line" 2)" $((started[$id] - run_start)) \
      $((finished[$id] - run_start)) $((finished[$id] - started[$id])) "${result[$id]}"
  done
}

check_needs
printf '== install ==\n'
scripts/install-deps.sh test
install_time=$((SECONDS - run_start))
# Installed once for the whole run: the scripts that the stages call skip it.
export IRBEAM_DEPS_INSTALLED=1
# Objects kept between runs by their content, whichever folder the clone is
# in: paths relative to it, and the build folder left out of the hash.
export CTEST_OUTPUT_ON_FAILURE=1
export CMAKE_CXX_COMPILER_LAUNCHER=ccache CMAKE_C_COMPILER_LAUNCHER=ccache
CCACHE_DIR="$(. scripts/ci-cache.sh && ci_cache_root)/ccache"
export CCACHE_DIR CCACHE_BASEDIR=$PWD CCACHE_NOHASHDIR=1

run_stages
total=$((SECONDS - run_start))
stage_table

last=
for line in "${stages[@]}"; do
  id=$(field "$line" 1)
  if [ -n "${finished[$id]:-}" ] && { [ -z "$last" ] || [ "${finished[$id]}" -gt "${finished[$last]}" ]; }; then
    last=$id
  fi
done
printf '\ncritical path: %s\n' "$(critical_path "$last")"
printf 'whole run: %dm %02ds\n' $((total / 60)) $((total % 60))

failed=0
for line in "${stages[@]}"; do
  id=$(field "$line" 1)
  [ "${result[$id]:-}" = ok ] && continue
  failed=1
  if [ -f "$logs/$id.log" ]; then
    printf '\n== %s: %s; the end of %s ==\n' "$(field "$line" 2)" "${result[$id]}" "$logs/$id.log"
    tail -n 80 "$logs/$id.log"
  fi
done

if [ -n "$budget" ] && [ "$total" -gt $((budget * 60)) ]; then
  printf '\nover budget: the run took %dm %02ds, more than %s minutes. The slowest stages:\n' \
    $((total / 60)) $((total % 60)) "$budget"
  for line in "${stages[@]}"; do
    id=$(field "$line" 1)
    [ -n "${finished[$id]:-}" ] && printf '%6ss  %s\n' $((finished[$id] - started[$id])) "$(field "$line" 2)"
  done | sort -rn | head -n 5
  failed=1
fi
exit $failed
