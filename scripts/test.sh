#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test (C++ and Python) through ctest.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
BUILD_DIR=$build "$root/scripts/build.sh" "$@"
# Ergo, the IRCv3 server of some integration tests, built once from its source where that sits
# beside the checkout; without it those tests are skipped and say how to get one.
if [ -z "${TESSEL_ERGO:-}" ] && [ -f "$root/../shared/servers/ergo-v2.11.1.tar.gz" ]; then
  if ergo=$(BUILD_DIR=$build "$root/scripts/build_ergo.sh"); then
    export TESSEL_ERGO=$ergo
  else
    echo "Ergo did not build: its tests are skipped" >&2
  fi
fi
ctest --test-dir "$build" --output-on-failure --parallel "$(nproc)"
