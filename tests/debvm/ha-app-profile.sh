# Sourced by scenario.sh on amd64: the Home Assistant app's AppArmor profile
# as Home Assistant OS enforces it. Loaded in enforce mode under the name the
# Supervisor gives it (<hash>_irbeam), it confines tini, which starts the
# app's start script as the container's init does; the script asks a
# stand-in Supervisor for the machine's broker and runs the bridge from the
# package, which sends through rc-loopback's /dev/lirc0 and keeps its
# settings in /data/irbeam/. A DENIED line for the profile fails, and is
# shown.
. /root/ha-app-common.sh
failed_before=$failed

# One sender on rc-loopback: the service's frames would be the app's remote.
systemctl stop irbeam-mqtt irbeam-mqtt@bedroom
check "the app's profile loads, in enforce mode, as <hash>_irbeam" \
    app_profile_loads /root/app/apparmor.txt
install -m 0755 /root/app/run.sh /usr/local/bin/irbeam-app
app_supervisor 8099 /root/app/ha-app-supervisor.py
SUPERVISOR_TOKEN=app-token HASSIO_TOKEN=app-token IRBEAM_APP_SUPERVISOR=http://127.0.0.1:8099 \
    aa-exec -p "$app_profile" -- tini -s -- /usr/local/bin/irbeam-app >/tmp/app.log 2>&1 &
app=$!
sleep 3
check "tini runs confined by the app's profile" \
    sh -c "grep -qx '$app_profile (enforce)' /proc/$app/attr/current"
check "the confined app announces its unit, its name as typed" app_announced
mosquitto_pub -t irbeam/app_unit/set/mode -m heat
check "a command goes out through /dev/lirc0 and is seen" app_state_has '"mode":"heat".*"last_send":"sent and seen"'
check "its settings are locked and written in /data/irbeam/" test "$(cat /data/irbeam/mode 2>&1)" = h
kill -TERM "$app"
wait "$app"
app_status=$?
check "tini passes the stop on and the app ends with status 0" test "$app_status" = 0
kill "$supervisor"
check "no access of the app's was denied" no_app_denials
app_denials
[ "$failed" = "$failed_before" ] || { echo "the app's log:"; tail -n 20 /tmp/app.log; }
