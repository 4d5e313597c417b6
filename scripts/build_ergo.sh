#!/usr/bin/env bash
# Builds Ergo, the IRCv3 server of the integration tests, from its source tarball beside the
# checkout (../shared/servers) with Debian's Go, offline, and prints the binary's path: the
# tests find it through TESSEL_ERGO. A binary of the tarball's version already there is kept.
#
#     export TESSEL_ERGO=$(scripts/build_ergo.sh)   # into build/ergo, or the folder given
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
tarball=${ERGO_TARBALL:-$root/../shared/servers/ergo-v2.11.1.tar.gz}
out=${1:-${BUILD_DIR:-$root/build}/ergo}
binary=$out/ergo

[ -f "$tarball" ] || { echo "build_ergo: no Ergo source at $tarball" >&2; exit 1; }
version=$(basename "$tarball" .tar.gz)
version=${version#ergo-v}
if [ -x "$binary" ] && [ "$("$binary" --version 2>/dev/null)" = "ergo-$version" ]; then
  echo "$binary"
  exit 0
fi

"$root/scripts/setup.sh" >&2  # golang-go
mkdir -p "$out"
src=$(mktemp -d "$out/src.XXXXXX")
trap 'rm -rf "$src"' EXIT
tar -xzf "$tarball" -C "$src"
# The tarball vendors every module, so nothing is fetched; the caches stay in the output folder.
(cd "$src"/ergo-* && GOFLAGS=-mod=vendor GOPROXY=off GOCACHE="$out/go-cache" GOPATH="$out/go-path" \
  go build -o "$binary.new" .) >&2
mv "$binary.new" "$binary"
[ "$("$binary" --version)" = "ergo-$version" ] || { echo "build_ergo: $binary is not Ergo $version" >&2; exit 1; }
echo "$binary"
