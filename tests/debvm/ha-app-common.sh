# Sourced by ha-app-profile.sh and ha-app-scenario.sh: the name that the
# Supervisor gives the app's profile, the denials logged for it, and a
# stand-in Supervisor that hands out the machine's broker.
app_profile=5c53de3b_irbeam
# Denials reach the kernel's log, and the journal's audit records.
app_denials() {
    { dmesg; journalctl -b -q --no-pager; } 2>/dev/null | grep 'apparmor="DENIED"' |
        grep "profile=\"$app_profile\""
}
no_app_denials() { ! app_denials >/dev/null; }
# The retained state, until it holds the text or 60 s have passed: an
# emulated machine on a loaded host may take many seconds.
app_state_has() {
    for _ in $(seq 30); do
        timeout 10 mosquitto_sub -t irbeam/app_unit/state -C 1 | grep -q "$1" && return 0
        sleep 2
    done
    return 1
}
app_announced() {
    timeout 120 mosquitto_sub -t homeassistant/device/app_unit/config -C 1 |
        grep -qF '"name":"Bedroom #2"'
}
# The profile as the Supervisor renames and loads it: enforce mode.
app_profile_loads() {
    sed "s/^profile irbeam /profile $app_profile /" "$1" >"/etc/apparmor.d/$app_profile"
    apparmor_parser --replace "/etc/apparmor.d/$app_profile" &&
        grep -qx "$app_profile (enforce)" /sys/kernel/security/apparmor/profiles
}
# The options, and the Supervisor on PORT with the script ha-app-supervisor.py;
# its process is $supervisor.
app_supervisor() {
    mkdir -p /data /root/supervisor
    rm -rf /data/irbeam
    printf '%s\n' '{"unit_id":"app_unit","unit_name":"Bedroom #2","setpoint":"truncate","turbo":"ignore","lirc_device":"auto","lirc_receiver":"auto","power_on_watts":15,"power_off_watts":5,"power_confirm_seconds":60}' >/data/options.json
    echo app-token >/root/supervisor/token
    echo '{"host":"127.0.0.1","port":1883,"ssl":false,"username":"addons","password":"app-secret"}' >/root/supervisor/answer
    echo ok >/root/supervisor/mode
    python3 "$2" "$1" /root/supervisor/token /root/supervisor/answer /root/supervisor/mode &
    supervisor=$!
    # Python starts slowly in an emulated machine on a loaded host: wait until
    # it listens, up to a minute.
    for _ in $(seq 120); do
        python3 -c "import socket; socket.create_connection(('127.0.0.1', $1), 1)" 2>/dev/null &&
            return 0
        sleep 0.5
    done
}
