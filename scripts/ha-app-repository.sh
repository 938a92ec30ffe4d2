#!/usr/bin/env bash
# Writes a complete Home Assistant app repository into OUTDIR, the form that
# the app store takes by its address: repository.yaml at the root, and in
# irbeam/ the app with the project's amd64 and arm64 packages (from
# scripts/package.sh) and their checksums, so that the Supervisor builds the
# image on the device from that folder alone, with Debian's packages as the
# only download. The version is the project's, written into config.yaml
# here. A repository.yaml and irbeam/ already in OUTDIR are replaced;
# anything else there (a git checkout's own files) is left alone.
#   scripts/ha-app-repository.sh OUTDIR [--url URL]
# With --url, URL is the repository's and the app's address; without it,
# neither has one.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
usage() {
  echo "usage: scripts/ha-app-repository.sh OUTDIR [--url URL]" >&2
  exit 2
}
[ $# -ge 1 ] || usage
out=$1
shift
url=
while [ $# -gt 0 ]; do
  case $1 in
    --url) [ $# -ge 2 ] || usage; url=$2; shift 2 ;;
    *) usage ;;
  esac
done
# An address that YAML takes as written and the Supervisor as a URL.
if [ -n "$url" ] && ! [[ $url =~ ^https?://[A-Za-z0-9._~:/?@!\$\&\'()*+,\;=%-]+$ ]]; then
  echo "ha-app-repository: not an http(s) address: $url" >&2
  exit 2
fi

version=$(sed -n 's/^project(irbeam VERSION \([0-9.]*\).*/\1/p' "$top/CMakeLists.txt")
debs=()
for arch in amd64 arm64; do
  deb=$top/build/package/irbeam_${version}_$arch.deb
  [ -f "$deb" ] || { echo "ha-app-repository: no $deb: run scripts/package.sh first" >&2; exit 1; }
  debs+=("$deb")
done

mkdir -p "$out"
app=$out/irbeam
rm -rf "$app.new"
cp -r "$top/ha-app/irbeam" "$app.new"
cp "${debs[@]}" "$app.new/"
(cd "$app.new" && sha256sum irbeam_*.deb >SHA256SUMS)
# The version (and the address) right after the name.
awk -v version="$version" -v url="$url" '
  { print }
  /^name: / && !done { print "version: \"" version "\""; if (url != "") print "url: \"" url "\""; done = 1 }
' "$top/ha-app/irbeam/config.yaml" >"$app.new/config.yaml"
{
  cat "$top/ha-app/repository.yaml"
  [ -z "$url" ] || printf 'url: "%s"\n' "$url"
} >"$out/repository.yaml"
rm -rf "$app"
mv "$app.new" "$app"
echo "$out: irbeam $version for amd64 and aarch64${url:+, at $url}"
