# Sourced by scenario.sh on amd64: the Home Assistant app's AppArmor profile
# as Home Assistant OS enforces it. Loaded in enforce mode under the name the
# Supervisor gives it (<hash>_irbeam), it confines tini, which starts the
# app's start script as the container's init does; the script asks a
# stand-in Supervisor for the machine's broker and runs the bridge from the
# package, which sends through rc-loopback's /dev/lirc0 and keeps its
# settings in /data/irbeam/. A DENIED line for the profile fails, and is
# shown.
app_profile=5c53de3b_irbeam
# Denials reach the kernel's log, and the journal's audit records.
app_denials() {
    { dmesg; journalctl -b -q --no-pager; } 2>/dev/null | grep 'apparmor="DENIED"' |
        grep "profile=\"$app_profile\""
}
no_app_denials() { ! app_denials >/dev/null; }
app_state_has() { timeout 10 mosquitto_sub -t irbeam/app_unit/state -C 1 | grep -q "$1"; }

# One sender on rc-loopback: the service's frames would be the app's remote.
systemctl stop irbeam-mqtt irbeam-mqtt@bedroom
sed "s/^profile irbeam /profile $app_profile /" /root/app/apparmor.txt >"/etc/apparmor.d/$app_profile"
check "the app's profile loads, in enforce mode, as <hash>_irbeam" \
    sh -c "apparmor_parser --replace /etc/apparmor.d/$app_profile && grep -qx '$app_profile (enforce)' /sys/kernel/security/apparmor/profiles"
install -m 0755 /root/app/run.sh /usr/local/bin/irbeam-app
mkdir -p /data /root/supervisor
rm -rf /data/irbeam
printf '%s\n' '{"unit_id":"app_unit","unit_name":"Bedroom #2","setpoint":"truncate","turbo":"ignore","lirc_device":"auto","lirc_receiver":"auto","power_on_watts":15,"power_off_watts":5,"power_confirm_seconds":60}' >/data/options.json
echo app-token >/root/supervisor/token
echo '{"host":"127.0.0.1","port":1883,"ssl":false,"username":"addons","password":"app-secret"}' >/root/supervisor/answer
echo ok >/root/supervisor/mode
python3 /root/app/ha-app-supervisor.py 8099 /root/supervisor/token /root/supervisor/answer /root/supervisor/mode &
supervisor=$!
sleep 1
SUPERVISOR_TOKEN=app-token HASSIO_TOKEN=app-token IRBEAM_APP_SUPERVISOR=http://127.0.0.1:8099 \
    aa-exec -p "$app_profile" -- tini -s -- /usr/local/bin/irbeam-app >/tmp/app.log 2>&1 &
app=$!
sleep 3
check "tini runs confined by the app's profile" \
    sh -c "grep -qx '$app_profile (enforce)' /proc/$app/attr/current"
check "the confined app announces its unit, its name as typed" \
    sh -c 'timeout 20 mosquitto_sub -t homeassistant/device/app_unit/config -C 1 | grep -qF "\"name\":\"Bedroom #2\""'
mosquitto_pub -t irbeam/app_unit/set/mode -m heat
sleep 3
check "a command goes out through /dev/lirc0 and is seen" app_state_has '"mode":"heat".*"last_send":"sent and seen"'
check "its settings are locked and written in /data/irbeam/" test "$(cat /data/irbeam/mode 2>&1)" = h
kill -TERM "$app"
wait "$app"
app_status=$?
check "tini passes the stop on and the app ends with status 0" test "$app_status" = 0
kill "$supervisor"
check "no access of the app's was denied" no_app_denials
if app_denials >/tmp/denied.txt; then cat /tmp/denied.txt; tail -n 20 /tmp/app.log; fi
