#!/usr/bin/env bash
# The Home Assistant app, built and run offline as the Supervisor would: a
# Debian 12 base made from Debian's packages (mmdebstrap, podman import; no
# registry), the app's image built from ha-app/irbeam/ alone with the amd64
# package in its context, then run with podman against a real mosquitto and
# a stand-in Supervisor, both on loopback in a network namespace of the
# test's own. Checks the lint, discovery and state under the Supervisor's
# user, a command, a clean stop, the settings kept in /data, the
# Supervisor's errors and a bad option, the password kept out of every log,
# argument list and environment, and the download path with its checksum.
# Podman here: runc, cgroupfs, file events, limits no higher than the
# shell's, storage in the test cache. Needs build/package/irbeam_*_amd64.deb.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
. scripts/ci-cache.sh
started=$SECONDS

version=$(sed -n 's/^project(irbeam VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
deb=build/package/irbeam_${version}_amd64.deb
[ -f "$deb" ] || { echo "no $deb: run scripts/package.sh first"; exit 1; }
/usr/bin/python3 scripts/ha-app-lint.py

work=$(mktemp -d)
chmod 755 "$work"
ns=irbeam-app-$$
pids=()
cleanup() {
  podman rm -f -t 0 irbeam-app-test >/dev/null 2>&1 || true
  podman rmi -f localhost/irbeam-app:test localhost/irbeam-app:download >/dev/null 2>&1 || true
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
mkdir "$work/context"
cp -r ha-app/irbeam/. "$work/context/"
cp "$deb" "$work/context/"
build_image "$work/context" localhost/irbeam-app:test >/dev/null
echo "image: $(podman image inspect -f '{{.Size}}' localhost/irbeam-app:test) bytes"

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
printf 'user addons\ntopic readwrite irbeam/#\ntopic readwrite homeassistant/#\nuser ha\ntopic readwrite #\n' >"$work/acl"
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

fail() { echo "ha-app test: $*"; exit 1; }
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
  podman rm -f -t 0 irbeam-app-test >/dev/null 2>&1 || true
  # The Supervisor runs an app under an init unless it says init: false.
  podman run -d --init --name irbeam-app-test --network "ns:/run/netns/$ns" \
    --add-host supervisor:127.0.0.1 -e "SUPERVISOR_TOKEN=$token" -v "$work/data:/data" \
    "${limits[@]}" localhost/irbeam-app:test >/dev/null
}
status_of() { podman inspect -f '{{.State.ExitCode}}' irbeam-app-test; }
# The container's end within 10 s, and its status.
ended() {
  for _ in $(seq 100); do
    [ "$(podman inspect -f '{{.State.Running}}' irbeam-app-test)" = false ] && return 0
    sleep 0.1
  done
  fail "still running after 10 s: $(podman logs irbeam-app-test 2>&1 | tail -3)"
}

good='{"unit_id":"air_conditioner","unit_name":"Air conditioner","setpoint":"truncate","turbo":"ignore","lirc_device":"none","lirc_receiver":"none","power_on_watts":15,"power_off_watts":5,"power_confirm_seconds":60}'
options "$good"
run_app
wait_for "$work/ha.log" '^[01] homeassistant/device/air_conditioner/config '
wait_for "$work/ha.log" '^[01] homeassistant/device/air_conditioner_ir/config '
wait_for "$work/ha.log" '^[01] irbeam/air_conditioner/state '
wait_for "$work/broker.log" "as irbeam-air_conditioner .*u'addons'"

# A command: the clean failure of a container without a transmitter.
inns mosquitto_pub -h 127.0.0.1 -u ha -P hapass -t irbeam/air_conditioner/set/mode -m cool
wait_for "$work/ha.log" '^[01] irbeam/air_conditioner/state .*"mode":"cool".*"last_send":"failed: '
podman logs irbeam-app-test 2>&1 | grep -q '^not sent: ' || fail "no 'not sent' line"

# The password: in no log, no process's arguments or environment.
for f in /proc/[0-9]*/cmdline /proc/[0-9]*/environ; do
  if { tr '\0' '\n' <"$f"; } 2>/dev/null | grep -qF -- "$password"; then
    fail "the password is in $f"
  fi
done
podman logs irbeam-app-test 2>&1 | grep -qF -- "$password" && fail "the password is in the log"
grep -qF -- "$password" "$work/broker.log" && fail "the password is in the broker's log"

# podman stop: "offline" retained, status 0.
podman stop -t 20 irbeam-app-test >/dev/null
[ "$(status_of)" = 0 ] || fail "stopped with status $(status_of)"
inns mosquitto_sub -h 127.0.0.1 -u ha -P hapass -t irbeam/air_conditioner/availability -C 1 \
  -W 5 -F '%r %p' | grep -qx '1 offline' || fail "offline is not retained"

# Started again: the settings in /data are the same.
[ "$(cat "$work/data/irbeam/mode")" = c ] || fail "no mode in /data/irbeam"
seen=$(wc -l <"$work/ha.log")
podman start irbeam-app-test >/dev/null
# The restarted bridge's own state, not the one left retained.
for _ in $(seq 300); do
  tail -n +$((seen + 1)) "$work/ha.log" | grep -qE '^0 irbeam/air_conditioner/state .*"mode":"cool"' && break
  sleep 0.1
done
tail -n +$((seen + 1)) "$work/ha.log" | grep -qE '^0 irbeam/air_conditioner/state .*"mode":"cool"' ||
  fail "the state after a restart is not the stored one"
podman stop -t 20 irbeam-app-test >/dev/null
[ "$(status_of)" = 0 ] || fail "stopped after the restart with status $(status_of)"

# The Supervisor's errors, and a bad option: each ends the app at once,
# with a line that names the Supervisor, MQTT or the option.
for mode in error empty none; do
  echo "$mode" >"$work/mode"
  run_app
  ended
  [ "$(status_of)" != 0 ] || fail "Supervisor $mode: status 0"
  podman logs irbeam-app-test 2>&1 | grep -q 'irbeam: the Supervisor.*MQTT' ||
    fail "Supervisor $mode: $(podman logs irbeam-app-test 2>&1)"
done
echo ok >"$work/mode"
options "${good/\"truncate\"/\"sideways\"}"
run_app
ended
[ "$(status_of)" = 1 ] || fail "a bad setpoint: status $(status_of)"
podman logs irbeam-app-test 2>&1 | grep -q 'option setpoint' || fail "a bad setpoint is not named"
podman rm -f -t 0 irbeam-app-test >/dev/null

# The download path: the package from the release's address, checked.
mkdir "$work/release" "$work/download"
cp "$deb" "$work/release/"
cp -r ha-app/irbeam/. "$work/download/"
port=$(/usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
(cd "$work/release" && exec /usr/bin/python3 -m http.server --bind 127.0.0.1 "$port") >/dev/null 2>&1 &
pids+=($!)
sleep 1
(cd "$work/release" && sha256sum "$(basename "$deb")") >"$work/download/SHA256SUMS"
build_image "$work/download" localhost/irbeam-app:download \
  --build-arg "IRBEAM_RELEASE_URL=http://127.0.0.1:$port" >/dev/null
echo "0000000000000000000000000000000000000000000000000000000000000000  $(basename "$deb")" \
  >"$work/download/SHA256SUMS"
if build_image "$work/download" localhost/irbeam-app:wrong \
  --build-arg "IRBEAM_RELEASE_URL=http://127.0.0.1:$port" >"$work/wrong.log" 2>&1; then
  fail "a package with the wrong checksum was installed"
fi
grep -q 'did NOT match' "$work/wrong.log" || fail "the wrong checksum was not what failed: $(tail -5 "$work/wrong.log")"
echo "the app's container test passed in $((SECONDS - started)) s"
