#!/usr/bin/env bash
# The test command's own machinery, run in its format stage: the cache keeps
# what other clones' keys use and sweeps only what no run has used for its
# days, locks included; a stage that needs no stage fails at once, naming it.
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "test scripts: $*"; exit 1; }

export IRBEAM_CI_CACHE=$work/cache
. "$top/scripts/ci-cache.sh"
made() { echo made >"$1/f"; }
mine=$(ci_cache_entry thing mine)
other=$(ci_cache_entry thing another clone)
stale=$(ci_cache_entry thing stale)
ci_cache_make "$other" made
ci_cache_make "$stale" made
touch -d "$((CI_CACHE_UNUSED_DAYS + 1)) days ago" "$stale/used" "$stale/complete"
ci_cache_make "$mine" made
[ -f "$mine/f" ] || fail "no entry made"
[ -f "$other/f" ] && [ -f "$other.lock" ] || fail "another clone's entry or lock was swept"
[ ! -e "$stale" ] && [ ! -e "$stale.lock" ] || fail "an entry unused for long was kept"
touch -d "$((CI_CACHE_UNUSED_DAYS + 1)) days ago" "$other/used" "$other/complete"
ci_cache_make "$other" made
ci_cache_make "$mine" made
[ -f "$other/f" ] || fail "an entry just used again was swept"

# The stage list's check, on the real list and on one more stage.
eval "$(sed -n '/^stages=(/,/^)/p;/^field()/p;/^check_needs()/,/^}/p;/^name_of()/,/^}/p' "$top/scripts/test.sh")"
check_needs >/dev/null || fail "the real stage list names an unknown stage"
stages+=("late|a late stage|format nosuch|true")
said=$(check_needs) && fail "a need that names no stage was taken"
[ "$said" = 'stage late needs "nosuch", which is no stage' ] || fail "said: $said"
echo "the test scripts' checks passed"
