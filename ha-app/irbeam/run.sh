#!/bin/sh
# The app's start: the options and the Supervisor's broker become the
# bridge's configuration, and irbeam-mqtt runs in the foreground, its log
# the container's. The broker's password goes into a file that only root
# can read, in /tmp, which the app keeps in memory: never into a program's
# arguments, nor into the bridge's environment, nor into the log, nor onto
# the disk. Every value reaches the bridge as typed, in the configuration's
# quoted form.
set -eu

options=${IRBEAM_APP_OPTIONS:-/data/options.json}
supervisor=${IRBEAM_APP_SUPERVISOR:-http://supervisor}
settings=/data/irbeam/
# The devices that config.yaml maps into the container.
mapped="/dev/lirc0 /dev/lirc1"

say() { printf 'irbeam: %s\n' "$*" >&2; }
fail() {
    say "$*"
    exit 1
}

[ -r "$options" ] || fail "no options in $options"
jq -e 'type == "object"' "$options" >/dev/null 2>&1 || fail "the options in $options are not a JSON object"

nl='
'
# One option as text ("" when not set); none may hold a line break, which
# would add lines of its own to the configuration.
option() {
    value=$(jq -r --arg key "$1" '.[$key] // "" | tostring' "$options")
    case "$value" in
    *"$nl"* | *"$(printf '\r')"*) fail "option $1 holds a line break" ;;
    esac
    printf '%s' "$value"
}

# The Supervisor may pass options unchecked: the ones with a fixed set of
# words are checked here; the bridge checks the rest as any configuration.
choice() {
    value=$(option "$1")
    for allowed in $2; do
        [ "$value" = "$allowed" ] && {
            printf '%s' "$value"
            return
        }
    done
    fail "option $1 must be one of: $2; not \"$value\""
}

setpoint=$(choice setpoint "exact truncate")
turbo=$(choice turbo "send ignore")
unit_id=$(option unit_id)
unit_name=$(option unit_name)
lirc_device=$(choice lirc_device "auto none $mapped")
lirc_receiver=$(choice lirc_receiver "auto none $mapped")
# Between the thresholds a reading changes nothing: off must lie below on.
jq -e '(.power_off_watts // 5) < (.power_on_watts // 15)' "$options" >/dev/null ||
    fail "option power_off_watts ($(option power_off_watts)) must be below power_on_watts ($(option power_on_watts))"

# The Supervisor sets the same token under two names; neither reaches the
# bridge.
token=${SUPERVISOR_TOKEN:-}
unset SUPERVISOR_TOKEN HASSIO_TOKEN
[ -n "$token" ] || fail "no SUPERVISOR_TOKEN: the Supervisor did not start this app"

work=$(mktemp -d)
chmod 700 "$work"
umask 077
# The token as a header file for curl, so that it is in no program's
# arguments.
printf 'Authorization: Bearer %s\n' "$token" >"$work/header"
unset token

# -q first: no ~/.curlrc.
if ! curl -q -sS --fail --max-time 8 -H "@$work/header" -o "$work/mqtt.json" \
    "$supervisor/services/mqtt" 2>"$work/curl.err"; then
    fail "the Supervisor gave no MQTT service ($(tr '\n' ' ' <"$work/curl.err")): install and start the Mosquitto broker app"
fi
rm -f "$work/header"
field() { jq -r --arg key "$1" '.data[$key] // "" | tostring' "$work/mqtt.json"; }
host=$(field host)
[ -n "$host" ] || fail "the Supervisor's MQTT service names no broker: install and start the Mosquitto broker app"
port=$(field port)
ssl=$(field ssl)
username=$(field username)
jq -j '.data.password // ""' "$work/mqtt.json" >"$work/mqtt.password"
rm -f "$work/mqtt.json"

mkdir -p "$settings"
# A key's line, where it has a value: in quotes, so that "#", quotes and
# blanks at either end stay in it.
put() {
    if [ -n "$2" ]; then printf '%s = %s\n' "$1" "$(jq -nr --arg v "$2" '$v | @json')"; fi
}
{
    put mqtt_host "$host"
    put mqtt_port "$port"
    if [ "$ssl" = true ]; then
        put mqtt_tls on
    else
        # The broker app sits on the Supervisor's own network.
        put mqtt_allow_plaintext yes
    fi
    if [ -n "$username" ]; then
        put mqtt_username "$username"
        put mqtt_password_file "$work/mqtt.password"
    fi
    put settings_dir "$settings"
    put setpoint "$setpoint"
    put turbo "$turbo"
    put unit_id "$unit_id"
    put unit_name "$unit_name"
    put lirc_device "$lirc_device"
    put lirc_receiver "$lirc_receiver"
    for key in room_temperature_topic room_temperature_template room_humidity_topic \
        room_humidity_template power_sensor_topic power_sensor_field power_on_watts \
        power_off_watts power_confirm_seconds; do
        value=$(option "$key")
        put "$key" "$value"
    done
} >"$work/irbeam.conf"

exec irbeam-mqtt -c "$work/irbeam.conf"
