#!/bin/sh
# The app's start: the options and the Supervisor's broker become the
# bridge's configuration, and irbeam-mqtt runs in the foreground, its log
# the container's. The broker's password goes into a file that only root
# can read, in /tmp, which the app keeps in memory: never into a program's
# arguments, nor into the bridge's environment, nor into the log, nor onto
# the disk. Every value reaches the bridge as typed, in the configuration's
# quoted form. Three runs of jq do all the reading, so that a start costs
# little even on a slow card.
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

# What jq writes: the configuration's lines, or one line "!" and the fault.
# A value is written as a JSON string, which the configuration reads as a
# quoted value; none may hold a line break, which would add lines of its own.
lines='
def line($key; $value): ($value | tostring) as $v
  | if $v == "" then empty
    elif ($v | test("[\n\r]")) then "!option \($key) holds a line break"
    else "\($key) = \($v | @json)" end;
def first_fault: (map(select(startswith("!"))) | first) // null;
'

[ -r "$options" ] || fail "no options in $options"
# The Supervisor may pass options unchecked: the fixed words and the
# devices are checked here, and what the schema cannot say (off below on);
# the bridge checks the rest as any configuration.
config=$(jq -r --arg mapped "$mapped" --arg file "$options" "$lines"'
  def choice($key; $allowed): (.[$key] // "" | tostring) as $v
    | if ($allowed | index($v)) then line($key; $v)
      else "!option \($key) must be one of: \($allowed | join(" ")); not \"\($v)\"" end;
  if type != "object" then "!the options in \($file) are not a JSON object" else
    # Options saved before the emitter was one keep the LED they had.
    (.emitter //= "local")
    | (["auto", "none"] + ($mapped | split(" "))) as $devices
    | [choice("setpoint"; ["exact", "truncate"]), choice("turbo"; ["send", "ignore"]),
       choice("emitter"; ["local", "broadlink", "tasmota", "zigbee2mqtt"]),
       choice("lirc_device"; $devices), choice("lirc_receiver"; $devices),
       (if (.power_off_watts // 5) < (.power_on_watts // 15) then empty
        else "!option power_off_watts (\(.power_off_watts)) must be below power_on_watts (\(.power_on_watts // 15))" end),
       (to_entries[] | select(.key | IN("unit_id", "unit_name", "broadlink_host",
          "tasmota_topic", "zigbee2mqtt_device", "room_temperature_topic",
          "room_temperature_template", "room_humidity_topic", "room_humidity_template",
          "power_sensor_topic", "power_sensor_field", "power_on_watts", "power_off_watts",
          "power_confirm_seconds")) | line(.key; .value // ""))]
    | first_fault // join("\n") end' "$options" 2>/dev/null) ||
    fail "the options in $options are not JSON"
case "$config" in "!"*) fail "${config#!}" ;; esac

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

# The broker's lines; its password goes into a file of its own.
broker=$(jq -r --arg file "$work/mqtt.password" "$lines"'
  (.data // {}) as $d
  | if ($d.host // "") == "" then "!no broker" else
    [line("mqtt_host"; $d.host), line("mqtt_port"; $d.port // ""),
     if $d.ssl == true then line("mqtt_tls"; "on")
     else line("mqtt_allow_plaintext"; "yes") end,
     if ($d.username // "") != "" then line("mqtt_username"; $d.username),
       line("mqtt_password_file"; $file) else empty end]
    | first_fault // join("\n") end' "$work/mqtt.json" 2>/dev/null) || broker="!no broker"
case "$broker" in
"!no broker") fail "the Supervisor's MQTT service names no broker: install and start the Mosquitto broker app" ;;
"!"*) fail "the Supervisor's MQTT service: ${broker#!}" ;;
esac
jq -j '.data.password // ""' "$work/mqtt.json" >"$work/mqtt.password"
rm -f "$work/mqtt.json"

mkdir -p "$settings"
# The broker app sits on the Supervisor's own network, hence plain MQTT
# with a password where it offers no TLS.
printf '%s\nsettings_dir = "%s"\n%s\n' "$broker" "$settings" "$config" >"$work/irbeam.conf"

exec irbeam-mqtt -c "$work/irbeam.conf"
