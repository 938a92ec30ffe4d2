# Sourced by the test scripts: the cache of what they make from Debian's
# packages alone (Debian systems' images, kernels and tools for the virtual
# machines, pigpio), outside the clone, so that every clone on a machine
# shares it. Nothing of this project's own build goes in: each entry is made
# from Debian's packages and the script that makes it, and named by a key
# over both, so a change to either makes a new entry.
#
#   IRBEAM_CI_CACHE   the cache's folder (default /var/cache/irbeam-ci)

ci_cache_root() {
  local root=${IRBEAM_CI_CACHE:-/var/cache/irbeam-ci}
  mkdir -p "$root"
  echo "$root"
}

# ci_cache_entry NAME KEY-TEXT...: the folder of the entry for these inputs,
# NAME-<hash of the inputs>; it holds the made files once `complete` is in it.
ci_cache_entry() {
  local name=$1 hash
  shift
  hash=$(printf '%s\n' "$@" | sha256sum | cut -c1-16)
  echo "$(ci_cache_root)/$name-$hash"
}

ci_cache_complete() { [ -f "$1/complete" ]; }

# Days that an entry no run has used is kept: clones at other commits, with
# other keys, share the cache meanwhile.
CI_CACHE_UNUSED_DAYS=14

# ci_cache_make ENTRY COMMAND...: runs COMMAND with a fresh work folder as its
# last argument and, when it succeeds, makes that folder the entry (a
# rename), so that a failed or interrupted making leaves no entry behind.
# Runs that make the same entry at once take turns (a lock beside it): the
# later finds it made. Each use marks the entry; entries of the same name
# that no run has used for CI_CACHE_UNUSED_DAYS go, each under its own lock,
# and with them their locks.
ci_cache_make() {
  local entry=$1
  shift
  if ! ci_cache_complete "$entry"; then
    (
      flock 9
      ci_cache_complete "$entry" && exit 0
      work=$(mktemp -d "$entry.making.XXXXXX")
      chmod 755 "$work"
      "$@" "$work" || { rm -rf "$work"; exit 1; }
      touch "$work/complete"
      rm -rf "$entry"
      mv -T "$work" "$entry"
    ) 9>"$entry.lock" || return 1
  fi
  touch "$entry/used"
  ci_cache_sweep "$entry"
}

# The entries of ENTRY's name, ENTRY aside, that no run has used for
# CI_CACHE_UNUSED_DAYS: one being made or used holds its lock, and is left.
ci_cache_sweep() {
  local entry=$1 old
  for old in "${entry%-*}"-*; do
    case "$old" in "$entry" | *.lock | *.making.*) continue ;; esac
    [ -d "$old" ] && [ -z "$(find "$old/used" "$old/complete" -maxdepth 0 -mtime -"$CI_CACHE_UNUSED_DAYS" 2>/dev/null)" ] || continue
    (flock -n 9 && rm -rf "$old" && rm -f "$old.lock") 9>"$old.lock" || true
  done
}

# The file's contents, as key text: a script's own code is part of its key.
ci_file_key() { sha256sum "$@" | cut -c1-64; }

# The version that the machine's package lists offer for each PACKAGE:ARCH,
# as key text: a new Debian release of any of them makes a new entry.
ci_versions_key() {
  # One apt-cache for all: each call loads the whole package cache.
  # It answers in the order asked, naming a package of the machine's own
  # architecture without it.
  apt-cache policy "$@" 2>/dev/null |
    awk -v asked="$*" 'BEGIN { split(asked, name, " ") } /^ *Candidate:/ { print name[++n] "=" $2 }'
}

# A private apt: lists and cache in a folder of its own, so that the
# machine's configuration and lists stay as they are. The caller puts its
# sources in DIR/sources.list (empty here) and DIR/parts/. Prints the
# options that use it.
ci_private_apt() {
  local dir=$1
  chmod 755 "$dir"   # apt's download user must reach it when run as root
  mkdir -p "$dir/parts" "$dir/lists/partial" "$dir/cache/archives/partial"
  : >"$dir/sources.list"
  printf '%s\n' -o "Dir::Etc::SourceList=$dir/sources.list" -o "Dir::Etc::SourceParts=$dir/parts" \
    -o "Dir::State::Lists=$dir/lists" -o "Dir::Cache=$dir/cache"
  [ "$(id -u)" -eq 0 ] && printf '%s\n' -o "APT::Sandbox::User=root"
  return 0
}
