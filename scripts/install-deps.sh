#!/usr/bin/env bash
# Installs, from Debian's packages, what building and testing irbeam needs.
# Usage: scripts/install-deps.sh [build|test]   (default: test, a superset)
set -euo pipefail

what=${1:-test}
# scripts/test.sh installs once for its whole run, and the scripts it calls
# then skip this.
[ "${IRBEAM_DEPS_INSTALLED:-}" = 1 ] && exit 0
build_pkgs=(cmake g++ make ninja-build pkg-config libmosquitto-dev libcjson-dev libsystemd-dev libssl-dev)
test_pkgs=(libgtest-dev libbenchmark-dev sigrok-cli valgrind time clang-format file groff-base
           dpkg-dev crossbuild-essential-armhf crossbuild-essential-arm64 qemu-user-static
           libgtest-dev:armhf libgtest-dev:arm64 strace
           libmosquitto-dev:armhf libcjson-dev:armhf libssl-dev:armhf libsystemd-dev:armhf libstdc++6:armhf libasan8:armhf libubsan1:armhf
           libmosquitto-dev:arm64 libcjson-dev:arm64 libssl-dev:arm64 libsystemd-dev:arm64 libstdc++6:arm64 libasan8:arm64 libubsan1:arm64 qemu-system-x86 qemu-system-arm cpio
           python3 ccache clang libclang-rt-14-dev mosquitto mosquitto-clients openssl lintian
           mmdebstrap e2fsprogs systemd kmod podman runc catatonit python3-yaml python3-cryptography jq iproute2)

pkgs=("${build_pkgs[@]}")
[ "$what" = test ] && pkgs+=("${test_pkgs[@]}")

as_root() { if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi; }

# The tests also download packages (Debian's kernels for the LIRC machines),
# which stale lists would name in versions the archive no longer has.
update_needed=
[ "$what" = test ] && update_needed=yes
# GoogleTest, the bridge's libraries and the run-time libraries that qemu runs
# the tests on, for both Raspberry Pi OS editions.
for arch in armhf arm64; do
  if [ "$what" = test ] && ! dpkg --print-foreign-architectures | grep -qx "$arch"; then
    as_root dpkg --add-architecture "$arch"
    update_needed=yes
  fi
done
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ] || [ -n "$update_needed" ]; then
  as_root apt-get update -q
fi
if [ ${#missing[@]} -gt 0 ]; then
  as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
