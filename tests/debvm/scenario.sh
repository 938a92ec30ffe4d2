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
# ir-ctl's text for a frame of eight hex bytes as a real remote's receiver
# reports it: marks 80 us longer, spaces 80 us shorter, a 9000/4500 header
# and a 20 ms gap between the halves.
remote_text() {
    echo "pulse 9000"
    echo "space 4500"
    n=0
    for byte in "$@"; do
        v=$((0x$byte))
        for bit in 0 1 2 3 4 5 6 7; do
            echo "pulse 800"
            if [ $(((v >> bit) & 1)) = 1 ]; then echo "space 1620"; else echo "space 450"; fi
        done
        n=$((n + 1))
        if [ $n = 4 ]; then
            printf 'pulse 800\nspace 450\npulse 800\nspace 1620\npulse 800\nspace 450\n'
            printf 'pulse 800\nspace 20000\n'
        fi
    done
    echo "pulse 800"
}
remote() {  # plays the unit's own remote: the frame's eight hex bytes
    remote_text "$@" >/tmp/remote.txt
    ir-ctl -d /dev/lirc0 -c 38000 --send=/tmp/remote.txt
    sleep 1
}
file_is() {  # each NAME=VALUE: the setting file's contents
    for pair in "$@"; do
        got=$(cat "/var/lib/irbeam/${pair%%=*}")
        [ "$got" = "${pair#*=}" ] || { echo "${pair%%=*} is \"$got\", not \"${pair#*=}\""; return 1; }
    done
}
logged() { journalctl -u irbeam-mqtt -q --no-pager | grep -q "$1"; }
restarted() {  # the service is up again, with a main process other than $1
    for _ in $(seq 40); do
        now=$(systemctl show -p MainPID --value irbeam-mqtt)
        systemctl is-active -q irbeam-mqtt && [ "$now" != "$1" ] && [ "$now" != 0 ] && return 0
        sleep 1
    done
    return 1
}
# Milliseconds from ir-ctl's start to the state's publish, for one frame.
remote_latency() {
    timeout 10 mosquitto_sub -t irbeam/debvm/state -R -C 1 >/dev/null &
    sub=$!
    sleep 0.5
    remote_text "$@" >/tmp/remote.txt
    t0=$(date +%s%N)
    ir-ctl -d /dev/lirc0 -c 38000 --send=/tmp/remote.txt
    wait $sub
    echo $((($(date +%s%N) - t0) / 1000000))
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
check "its echo on rc-loopback confirms it" state_has debvm '"last_send":"sent and seen"'

# The receiver: ir-ctl plays the unit's own remote.
check "the service receives through /dev/lirc0" logged "receiving through /dev/lirc0"
remote 29 08 20 50 00 00 00 B0
check "the remote's cool 24 C fan 2 is the state" \
    state_has debvm '"power":"ON","mode":"cool","temperature":24,"temperature_unit":"C","fan_mode":"medium"'
check "... says the remote changed it" state_has debvm '"changed_by":"remote"'
check "... is in the setting files" file_is mode=c tempf=76 fahr=0 fan=2 power=1
remote 0C 05 20 5C 00 00 00 70
check "the remote's heat 70 F with the half step is the state" \
    state_has debvm '"mode":"heat","temperature":70,"temperature_unit":"F"'
check "... and the files" file_is mode=h tempf=70 fahr=1
remote 21 08 20 50 00 00 00 30
check "an off frame keeps the remote's mode: cool" file_is power=0 mode=c tempf=76 fahr=0
check "... and the state is off" state_has debvm '"power":"OFF","mode":"off"'
remote 09 0E 20 50 00 00 00 20
check "a wrong check nibble is logged and changes nothing" \
    sh -c 'journalctl -u irbeam-mqtt -q --no-pager | grep -q "wrong check nibble" && [ "$(cat /var/lib/irbeam/power)" = 0 ] && [ "$(cat /var/lib/irbeam/tempf)" = 76 ]'
expected="29 08 20 50 00 00 00 B0"
check "a command-line run then starts from what the remote set" frame_is su alice -c "irbeam -p 1"
i=0
: >/tmp/latency.txt
while [ $i -lt 20 ]; do
    if [ $((i % 2)) = 0 ]; then
        remote_latency 29 08 20 50 00 00 00 B0 >>/tmp/latency.txt
    else
        remote_latency 29 09 20 50 00 00 00 C0 >>/tmp/latency.txt
    fi
    i=$((i + 1))
done
echo "figure: from ir-ctl's start to the state's publish, 20 remote frames, ms: $(sort -n /tmp/latency.txt | tr '\n' ' ')"
check "every remote frame of the 20 was published" test "$(grep -c . /tmp/latency.txt)" = 20
remote 0C 05 20 5C 00 00 00 70
# rc-loopback drops, silently, a frame whose carrier is outside its receiver's range.
ir-ctl -d /dev/lirc0 -R 40000-50000
mosquitto_pub -t irbeam/debvm/set -m '{"temperature":71}'
sleep 2
check "a frame that nobody sees ends sent, not seen" state_has debvm '"last_send":"sent, not seen"'
check "... and the log says why" logged "the LED may be dead or blocked"
ir-ctl -d /dev/lirc0 -R 20000-60000
mosquitto_pub -t irbeam/debvm/set -m '{"mode":"heat","temperature":70}'
sleep 2
check "seen again once the receiver takes the carrier" state_has debvm '"last_send":"sent and seen"'
systemctl restart mosquitto
sleep 5
check "a broker restart is survived" state_has debvm '"mode":"heat"'
pid=$(systemctl show -p MainPID --value irbeam-mqtt)
systemctl kill -s KILL irbeam-mqtt
# RestartSec=5, then a start that an emulated machine may take seconds over.
check "systemd restarts it after kill -9" restarted "$pid"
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

# The Home Assistant app's profile, where the test brought it (amd64).
if [ -f /root/ha-app-profile.sh ]; then
    . /root/ha-app-profile.sh
    systemctl start irbeam-mqtt
fi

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
