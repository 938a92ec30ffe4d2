#!/bin/sh
# Runs inside the arm64 Debian system (booted by scripts/debian-vm-test.sh
# arm64 app) instead of the package's scenario: the Home Assistant app's
# aarch64 image, built with podman from the app repository's irbeam/ alone,
# as the Supervisor builds it on a Pi 4 or 5, on a Debian 12 base of the
# machine's own. Run as the Supervisor runs an app: tini as its init, /tmp
# in memory, /data and /dev/lirc0 (rc-loopback's) mapped, both tokens set,
# confined by the app's AppArmor profile under the name the Supervisor
# gives it, against the machine's broker and a stand-in Supervisor. Every
# check prints "ok" or "FAIL" into /root/results.txt; the last line says
# how many failed.
set -u
exec >/root/results.txt 2>&1
failed=0
check() {
    what=$1
    shift
    if "$@"; then echo "ok   $what"; else echo "FAIL $what"; failed=$((failed + 1)); fi
}
. /root/ha-app-common.sh

# The build's only download is Debian's packages, through qemu's own NAT.
modprobe virtio_net
udevadm settle
for _ in $(seq 20); do
    link=$(ip -o link show | awk -F': ' '$2 != "lo" { print $2; exit }')
    [ -n "$link" ] && break
    sleep 1
done
ip link set "$link" up
ip addr add 10.0.2.15/24 dev "$link"
ip route add default via 10.0.2.2
echo 'nameserver 10.0.2.3' >/etc/resolv.conf
modprobe rc-loopback
udevadm settle
systemctl start mosquitto

# The machine has no D-Bus for systemd's cgroup manager.
mkdir -p /etc/containers
printf '[engine]\ncgroup_manager = "cgroupfs"\nevents_logger = "file"\n' >/etc/containers/containers.conf
t=$(date +%s)
tar -C /root/base -c . | podman import --quiet - localhost/irbeam-base >/dev/null
check "the Debian 12 base is imported" podman image exists localhost/irbeam-base
echo "figure: base imported in $(($(date +%s) - t)) s, $(podman image inspect -f '{{.Size}}' localhost/irbeam-base) bytes"
t=$(date +%s)
check "the aarch64 image builds from the repository's irbeam/ alone" \
    sh -c 'podman build --quiet --network host --build-arg BUILD_FROM=localhost/irbeam-base \
        --build-arg BUILD_ARCH=aarch64 --build-arg BUILD_VERSION="$(cat /root/version)" \
        -t localhost/irbeam-app /root/repo/irbeam >/tmp/build.log 2>&1'
podman image exists localhost/irbeam-app || tail -n 20 /tmp/build.log
echo "figure: the aarch64 image, $(podman image inspect -f '{{.Size}}' localhost/irbeam-app) bytes, built in $(($(date +%s) - t)) s"

check "the app's profile loads in enforce mode" app_profile_loads /root/repo/irbeam/apparmor.txt
app_supervisor 80 /root/repo/ha-app-supervisor.py
t=$(date +%s)
check "the app starts confined, tini its init" \
    podman run -d --name irbeam-app --init --init-path /usr/bin/tini-static --network host \
    --add-host supervisor:127.0.0.1 -e SUPERVISOR_TOKEN=app-token -e HASSIO_TOKEN=app-token \
    --tmpfs /tmp -v /data:/data --device /dev/lirc0 --security-opt "apparmor=$app_profile" \
    localhost/irbeam-app
check "discovery appears, the name as typed" app_announced
echo "figure: from podman run to discovery, $(($(date +%s) - t)) s"
check "the container's processes are confined" \
    sh -c "podman top irbeam-app label | grep -q '$app_profile (enforce)'"
mosquitto_pub -t irbeam/app_unit/set/mode -m heat
check "a command goes out through /dev/lirc0 and is seen" app_state_has '"mode":"heat".*"last_send":"sent and seen"'
check "its settings are locked and written in /data/irbeam/" test "$(cat /data/irbeam/mode 2>&1)" = h
podman stop -t 20 irbeam-app >/dev/null
check "a stop ends the app with status 0" test "$(podman inspect -f '{{.State.ExitCode}}' irbeam-app)" = 0
check "offline is retained" \
    sh -c 'timeout 10 mosquitto_sub -t irbeam/app_unit/availability -C 1 | grep -qx offline'
kill "$supervisor"
check "no access of the app's was denied" no_app_denials
app_denials
podman logs irbeam-app 2>&1 | tail -n 20
echo "debian-vm: $failed failed"
sync
