#!/usr/bin/env bash
# The Home Assistant app, built and run offline as the Supervisor would: the
# app repository that scripts/ha-app-repository.sh writes, checked by the
# lint; a Debian 12 base made from Debian's packages (mmdebstrap, podman
# import; no registry); the app's image built from the repository's irbeam/
# alone, the context the Supervisor uses, then run with podman against a
# real mosquitto and a stand-in Supervisor, both on loopback in a network
# namespace of the test's own. Checks discovery and state under the
# Supervisor's user, a name with "#", "=", quotes and blanks kept as typed,
# a command, a clean stop, the settings kept in /data, the Supervisor's
# errors and bad options, the password and the token kept out of every log,
# argument list and environment, and a package that fails its checksum.
# Podman here: runc, cgroupfs, file events, limits no higher than the
# shell's, storage in the test cache. Needs build/package/irbeam_*_amd64.deb
# and _arm64.deb.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
. scripts/ci-cache.sh
started=$SECONDS

version=$(sed -n 's/^project(irbeam VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
work=$(mktemp -d)
chmod 755 "$work"
scripts/ha-app-repository.sh "$work/repo"
/usr/bin/python3 scripts/ha-app-lint.py "$work/repo"
ns=irbeam-app-$$
# Names of this run's own: the store is shared by every clone on the machine.
name=irbeam-app-test-$$
image=localhost/irbeam-app:test-$$
pids=()
cleanup() {
  podman rm -f -t 0 "$name" >/dev/null 2>&1 || true
  podman rmi -f "$image" "$image-wrong" >/dev/null 2>&1 || true
  podman image prune -f >/dev/null 2>&1 || true
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  # ip netns exec leaves its program running on its own: end what is left.
  ip netns pids "$ns" 2>/dev/null | xargs -r kill 2>/dev/null || true
  ip netns del "$ns" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# --- podman as these machines run it ----------------------------------------
store=$(ci_cache_root)/podman
mkdir -p "$store/storage" "$store/run"
cat >"$work/containers.conf" <<CONF
[engine]
runtime = "runc"
cgroup_manager = "cgroupfs"
events_logger = "file"
events_logfile_path = "$work/events.log"
CONF
cat >"$work/storage.conf" <<CONF
[storage]
driver = "overlay"
graphroot = "$store/storage"
runroot = "$store/run"
CONF
export CONTAINERS_CONF=$work/containers.conf CONTAINERS_STORAGE_CONF=$work/storage.conf
# runc refuses limits above what this shell may give.
limits=(--ulimit "nofile=1024:1024" --ulimit "nproc=1024:1024")

# --- Debian 12's base, made once per set of package versions --------------
make_base() { mmdebstrap --quiet --variant=minbase bookworm "$1/base.tar"; }
entry=$(ci_cache_entry ha-app-base "$(declare -f make_base)" \
  "$(ci_versions_key base-files apt libc6 mmdebstrap)")
ci_cache_make "$entry" make_base
base=localhost/irbeam-app-base:${entry##*-}
if ! podman image exists "$base"; then
  podman images --format '{{.Repository}}:{{.Tag}}' | grep '^localhost/irbeam-app-base:' |
    xargs -r podman rmi -f >/dev/null 2>&1 || true
  podman import --quiet "$entry/base.tar" "$base" >/dev/null
fi

build_image() {
  local context=$1 tag=$2
  shift 2
  podman build --quiet --network host "${limits[@]}" --build-arg "BUILD_FROM=$base" \
    --build-arg BUILD_ARCH=amd64 --build-arg "BUILD_VERSION=$version" "$@" -t "$tag" "$context"
}
t=$SECONDS
build_image "$work/repo/irbeam" "$image" >/dev/null
echo "figure: the amd64 image, $(podman image inspect -f '{{.Size}}' "$image") bytes (its base $(podman image inspect -f '{{.Size}}' "$base")), built in $((SECONDS - t)) s"

# --- the Supervisor's network: broker, Supervisor, Home Assistant ---------
ip netns add "$ns"
ip -n "$ns" link set lo up
inns() { ip netns exec "$ns" "$@"; }
password="irbeam-app-$RANDOM$RANDOM-secret"
token="token-$RANDOM$RANDOM"
: >"$work/passwd"
mosquitto_passwd -b "$work/passwd" addons "$password"
mosquitto_passwd -b "$work/passwd" ha hapass
chmod 644 "$work/passwd"
printf 'user addons\ntopic readwrite irbeam/#\ntopic readwrite homeassistant/#\ntopic write cmnd/#\ntopic read stat/#\nuser ha\ntopic readwrite #\n' >"$work/acl"
cat >"$work/mosquitto.conf" <<CONF
user root
listener 1883 127.0.0.1
allow_anonymous false
password_file $work/passwd
acl_file $work/acl
log_dest file $work/broker.log
CONF
inns mosquitto -c "$work/mosquitto.conf" &
pids+=($!)
printf '%s\n' "$token" >"$work/token"
printf '{"host":"127.0.0.1","port":1883,"ssl":false,"protocol":"3.1.1","username":"addons","password":"%s"}\n' \
  "$password" >"$work/answer"
echo ok >"$work/mode"
inns /usr/bin/python3 scripts/ha-app-supervisor.py 80 "$work/token" "$work/answer" "$work/mode" &
pids+=($!)
sleep 1
inns mosquitto_sub -h 127.0.0.1 -u ha -P hapass -t '#' -F '%r %t %p' >"$work/ha.log" 2>&1 &
pids+=($!)

fail() {
  echo "ha-app test: $*"
  echo "--- the app's log:"
  podman logs "$name" 2>&1 | tail -20 || true
  exit 1
}
# Waits up to 30 s for a line matching the pattern in the file.
wait_for() {
  local file=$1 pattern=$2
  for _ in $(seq 300); do grep -qE -- "$pattern" "$file" 2>/dev/null && return 0; sleep 0.1; done
  echo "--- $file:"; tail -20 "$file"; fail "never saw: $pattern"
}
options() {
  mkdir -p "$work/data"
  printf '%s\n' "$1" >"$work/data/options.json"
}
run_app() {
  podman rm -f -t 0 "$name" >/dev/null 2>&1 || true
  # The Supervisor runs an app under an init unless it says init: false.
  # The Supervisor sets its token under both names, and /tmp in memory.
  podman run -d --init --name "$name" --network "ns:/run/netns/$ns" \
    --add-host supervisor:127.0.0.1 -e "SUPERVISOR_TOKEN=$token" -e "HASSIO_TOKEN=$token" \
    --tmpfs /tmp -v "$work/data:/data" "${limits[@]}" "$image" >/dev/null
}
status_of() { podman inspect -f '{{.State.ExitCode}}' "$name"; }
# The container's end within 10 s, and its status.
ended() {
  for _ in $(seq 100); do
    [ "$(podman inspect -f '{{.State.Running}}' "$name")" = false ] && return 0
    sleep 0.1
  done
  fail "still running after 10 s: $(podman logs "$name" 2>&1 | tail -3)"
}

# A name that a plain "key = value" line would cut or trim.
unit_name=' Bedroom \"#2\" = x '
good='{"unit_id":"air_conditioner","unit_name":"'"$unit_name"'","setpoint":"truncate","turbo":"ignore","lirc_device":"none","lirc_receiver":"none","power_on_watts":15,"power_off_watts":5,"power_confirm_seconds":60}'
options "$good"
run_app
wait_for "$work/ha.log" '^[01] homeassistant/device/air_conditioner/config '
wait_for "$work/ha.log" '^[01] homeassistant/device/air_conditioner_ir/config '
wait_for "$work/ha.log" '^[01] irbeam/air_conditioner/state '
wait_for "$work/broker.log" "as irbeam-air_conditioner .*u'addons'"
grep -F "homeassistant/device/air_conditioner/config " "$work/ha.log" | grep -qF "\"name\":\"$unit_name\"" ||
  fail "the unit's name is not announced as typed: $(grep -F homeassistant/device/air_conditioner/config "$work/ha.log" | head -c 300)"

# A command: the clean failure of a container without a transmitter.
inns mosquitto_pub -h 127.0.0.1 -u ha -P hapass -t irbeam/air_conditioner/set/mode -m cool
wait_for "$work/ha.log" '^[01] irbeam/air_conditioner/state .*"mode":"cool".*"last_send":"failed: '
podman logs "$name" 2>&1 | grep -q '^not sent: ' || fail "no 'not sent' line"

# The password: in no log, no process's arguments or environment; the
# token in no environment of the app's. Logs are read whole into files, so
# that no early end of a pipe can hide a match.
for f in /proc/[0-9]*/cmdline /proc/[0-9]*/environ; do
  { tr '\0' '\n' <"$f"; } 2>/dev/null >"$work/proc.txt" || true
  grep -qF -- "$password" "$work/proc.txt" && fail "the password is in $f"
done
bridge=$(podman top "$name" hpid args | awk '/irbeam-mqtt/ { print $1 }')
[ -n "$bridge" ] || fail "no irbeam-mqtt in the container"
tr '\0' '\n' <"/proc/$bridge/environ" >"$work/environ.txt"
grep -qF -- "$token" "$work/environ.txt" && fail "the Supervisor's token is in the bridge's environment"
podman logs "$name" >"$work/app.log" 2>&1
grep -qF -- "$password" "$work/app.log" && fail "the password is in the log"
grep -qF -- "$password" "$work/broker.log" && fail "the password is in the broker's log"

# podman stop: "offline" retained, status 0.
podman stop -t 20 "$name" >/dev/null
[ "$(status_of)" = 0 ] || fail "stopped with status $(status_of)"
inns mosquitto_sub -h 127.0.0.1 -u ha -P hapass -t irbeam/air_conditioner/availability -C 1 \
  -W 5 -F '%r %p' | grep -qx '1 offline' || fail "offline is not retained"

# Started again: the settings in /data are the same.
[ "$(cat "$work/data/irbeam/mode")" = c ] || fail "no mode in /data/irbeam"
seen=$(wc -l <"$work/ha.log")
podman start "$name" >/dev/null
# The restarted bridge's own state, not the one left retained.
for _ in $(seq 300); do
  tail -n +$((seen + 1)) "$work/ha.log" | grep -qE '^0 irbeam/air_conditioner/state .*"mode":"cool"' && break
  sleep 0.1
done
tail -n +$((seen + 1)) "$work/ha.log" | grep -qE '^0 irbeam/air_conditioner/state .*"mode":"cool"' ||
  fail "the state after a restart is not the stored one"
podman stop -t 20 "$name" >/dev/null
[ "$(status_of)" = 0 ] || fail "stopped after the restart with status $(status_of)"

# A blaster on the network, and no infrared device in the container: the app
# starts, and a command goes to a Tasmota played here, whose answer the
# state tells.
options "${good%\}},\"emitter\":\"tasmota\",\"tasmota_topic\":\"blaster\"}"
inns sh -c 'mosquitto_sub -h 127.0.0.1 -u ha -P hapass -t cmnd/blaster/IRsend -C 1 >/dev/null &&
  mosquitto_pub -h 127.0.0.1 -u ha -P hapass -t stat/blaster/RESULT -m "{\"IRSend\":\"Done\"}"' &
pids+=($!)
seen=$(wc -l <"$work/ha.log")
run_app
for _ in $(seq 300); do
  tail -n +$((seen + 1)) "$work/ha.log" | grep -qE '^1 irbeam/air_conditioner/availability online' && break
  sleep 0.1
done
inns mosquitto_pub -h 127.0.0.1 -u ha -P hapass -t irbeam/air_conditioner/set/mode -m heat
wait_for "$work/ha.log" '^[01] irbeam/air_conditioner/state .*"mode":"heat".*"last_send":"sent through Tasmota blaster"'
podman stop -t 20 "$name" >/dev/null
[ "$(status_of)" = 0 ] || fail "stopped with the tasmota emitter with status $(status_of)"

# The Supervisor's errors, and bad options: each ends the app at once,
# with a line that names the Supervisor, MQTT or the option.
for mode in error empty none; do
  echo "$mode" >"$work/mode"
  run_app
  ended
  [ "$(status_of)" != 0 ] || fail "Supervisor $mode: status 0"
  podman logs "$name" >"$work/app.log" 2>&1
  grep -q 'irbeam: the Supervisor.*MQTT' "$work/app.log" || fail "Supervisor $mode: $(cat "$work/app.log")"
done
echo ok >"$work/mode"
for bad in '"setpoint":"sideways"|option setpoint' '"lirc_device":"/dev/lirc7"|option lirc_device' \
  '"emitter":"infrared"|option emitter must be one of: local broadlink tasmota zigbee2mqtt' \
  '"emitter":"broadlink"|emitter = broadlink needs broadlink_host' \
  '"power_off_watts":20|option power_off_watts (20) must be below power_on_watts (15)' \
  '"unit_name":"a\nb"|option unit_name holds a line break'; do
  options "${good%\}},${bad%%|*}}"
  run_app
  ended
  [ "$(status_of)" = 1 ] || fail "${bad%%|*}: status $(status_of)"
  podman logs "$name" >"$work/app.log" 2>&1
  grep -qF "${bad#*|}" "$work/app.log" || fail "${bad%%|*} is not named: $(cat "$work/app.log")"
done
podman rm -f -t 0 "$name" >/dev/null

# A package that is not the one its checksum names is never installed.
cp -r "$work/repo/irbeam" "$work/wrong"
echo tampered >>"$work/wrong/irbeam_${version}_amd64.deb"
if build_image "$work/wrong" "$image-wrong" >"$work/wrong.log" 2>&1; then
  fail "a package with the wrong checksum was installed"
fi
grep -q 'did NOT match' "$work/wrong.log" || fail "the wrong checksum was not what failed: $(tail -5 "$work/wrong.log")"
echo "the app's container test passed in $((SECONDS - started)) s"
