#!/bin/sh
# Runs inside a whole Debian system (booted by scripts/debian-vm-test.sh) as
# a new user would: install the package, use irbeam as an ordinary user in
# groups irbeam and video, run the bridge as the service against the
# machine's own broker, upgrade, purge. rc-loopback's /dev/lirc0 hands back
# every frame written to it. Every check prints "ok" or "FAIL" into
# /root/results.txt; the last line says how many failed.
set -u
# Everything also goes to a file, which the test reads back from the disk
# image: the console may lose lines to the kernel's own.
exec >/root/results.txt 2>&1
deb=$(ls /root/irbeam_*.deb)
failed=0
check() {
    what=$1
    shift
    if "$@"; then echo "ok   $what"; else echo "FAIL $what"; failed=$((failed + 1)); fi
}
# The first frame that the loopback receiver gets while "$@" runs.
received() {
    rm -f /tmp/rx.txt
    # Not -1: that ends at the frame's inner gap.
    ir-ctl -d /dev/lirc0 -r >/tmp/rx.txt 2>/dev/null &
    reader=$!
    sleep 1
    "$@"
    sleep 2
    kill $reader
    wait $reader 2>/dev/null
    irbeam-decode /tmp/rx.txt | sed -n 's/^frame: \([0-9A-F ]*\) (from.*/\1/p'
}
frame_is() {
    got=$(received "$@")
    [ "$got" = "$expected" ] && return 0
    echo "received \"$got\", not \"$expected\"; the capture begins:"
    head -c 200 /tmp/rx.txt
    irbeam-decode /tmp/rx.txt | head -n 3
    return 1
}
state_has() {  # the retained state holds this text
    timeout 10 mosquitto_sub -t "irbeam/$1/state" -C 1 | grep -q "$2"
}

modprobe rc-loopback
udevadm settle
check "the package installs, with no libpigpio1 anywhere" \
    sh -c "apt-get install -y -q $deb >/tmp/apt.log 2>&1 && ! ls /usr/lib/*/libpigpio* 2>/dev/null"
check "user irbeam is in group video" sh -c 'id -nG irbeam | grep -qw video'
check "the settings directory is irbeam's, 2775" \
    test "$(stat -c '%a %U %G' /var/lib/irbeam)" = "2775 irbeam irbeam"
check "installing neither enables nor starts the service" \
    sh -c '! systemctl is-enabled -q irbeam-mqtt && ! systemctl is-active -q irbeam-mqtt'

# The README's main example, as alice.
adduser --disabled-password --gecos "" --quiet alice
usermod -aG irbeam,video alice
expected="49 07 20 58 01 01 00 20"
check "alice's irbeam -t 75 arrives right to the byte" frame_is su alice -c "irbeam -t 75"
check "the change is in the shared directory" test "$(cat /var/lib/irbeam/tempf)" = 75
su alice -c 'LD_DEBUG=libs irbeam -t 74' >/tmp/ld.txt 2>&1
check "a LIRC run does not load libpigpio" \
    sh -c 'grep -q "calling init: .*libc.so" /tmp/ld.txt && ! grep -q pigpio /tmp/ld.txt'

# The service against the machine's broker.
systemctl start mosquitto
sed -i 's/^#mqtt_host = localhost/mqtt_host = localhost/' /etc/irbeam.conf
check "the service starts" systemctl enable --now -q irbeam-mqtt
sleep 3
check "discovery appears" \
    sh -c 'timeout 10 mosquitto_sub -t homeassistant/device/debvm/config -C 1 | grep -q climate.debvm'
check "the state shows the files" state_has debvm '"temperature":74'
expected="4C 05 20 58 01 01 00 30"
check "a command arrives as its frame" \
    frame_is mosquitto_pub -t irbeam/debvm/set -m '{"mode":"heat","temperature":70}'
check "the state says it was sent" state_has debvm '"last_send":"sent"'
systemctl restart mosquitto
sleep 5
check "a broker restart is survived" state_has debvm '"mode":"heat"'
pid=$(systemctl show -p MainPID --value irbeam-mqtt)
systemctl kill -s KILL irbeam-mqtt
sleep 8
check "systemd restarts it after kill -9" \
    sh -c "systemctl is-active -q irbeam-mqtt && [ \"\$(systemctl show -p MainPID --value irbeam-mqtt)\" != $pid ]"
check "the state is kept" state_has debvm '"temperature":70'
for unit in irbeam-mqtt.service irbeam-mqtt@bedroom.service; do
    check "$unit rates at most 2.0" \
        sh -c "systemd-analyze security --threshold=20 $unit >/tmp/sec.txt; s=\$?; tail -n 1 /tmp/sec.txt; exit \$s"
done
mkdir -p /etc/irbeam
printf 'mqtt_host = localhost\n' >/etc/irbeam/bedroom.conf
check "a second room's instance runs beside it" systemctl start irbeam-mqtt@bedroom
sleep 3
check "the instance has its own unit id and state" \
    sh -c 'state_has() { timeout 10 mosquitto_sub -t "irbeam/$1/state" -C 1 | grep -q "$2"; }; state_has bedroom "\"power\":\"OFF\"" && test -d /var/lib/irbeam/bedroom'

pid=$(systemctl show -p MainPID --value irbeam-mqtt)
check "reinstalling upgrades with the service running" \
    sh -c "apt-get install -y -q --reinstall $deb >>/tmp/apt.log 2>&1"
check "the upgrade restarted the service" \
    sh -c "systemctl is-active -q irbeam-mqtt && [ \"\$(systemctl show -p MainPID --value irbeam-mqtt)\" != $pid ]"
check "purging removes units, user and state" \
    sh -c 'apt-get purge -y -q irbeam >>/tmp/apt.log 2>&1 && ! test -e /lib/systemd/system/irbeam-mqtt.service && ! getent passwd irbeam >/dev/null && ! test -e /var/lib/irbeam && ! systemctl is-active -q irbeam-mqtt@bedroom'
[ "$failed" -eq 0 ] || tail -n 30 /tmp/apt.log
echo "debian-vm: $failed failed"
sync
