#!/usr/bin/env bash
# Runs every test layer and reports each runner's summary; fails if any fails.
# Which Windows build runs under which Wine loader follows the machine
# (scripts/wine-mode.sh); a layer that cannot run fails, it is never skipped.
set -uo pipefail
cd "$(dirname "$0")/.."
source scripts/wine-mode.sh
source scripts/windows-layers.sh
jobs=$(nproc)
failed=0
timings=()

# layer NAME COMMAND...: runs one layer, notes its time and whether it passed.
layer() {
  local name=$1 start status=passed
  shift
  echo "== $name"
  start=$(date +%s)
  "$@" || { status=FAILED; failed=1; }
  timings+=("$(printf '%5d s  %-6s  %s' $(($(date +%s) - start)) "$status" "$name")")
}

mode=$(sp_wine_mode) || exit 1
sp_describe_wine_mode "$mode"

# The release layer's fresh Debian 12 (made once per machine, mostly
# downloads) is made while the build runs.
mkdir -p build
bash scripts/debian-root.sh >/dev/null 2>build/debian-root.log &
debian_root=$!
release_layer() {
  wait "$debian_root" || cat build/debian-root.log
  make --no-print-directory dist &&
    /usr/bin/python3 -m pytest -q -p no:cacheprovider --durations=10 tests/release
}

layer "build: the tool, the installer, its 64-bit twin, the sanitizer build" \
  make --no-print-directory build
if [ "$failed" -ne 0 ]; then echo "make test: FAILED (build)"; exit 1; fi
layer "native unit tests (ASan/UBSan)" ctest --test-dir build/asan --output-on-failure -j "$jobs"
layer "release: make dist, the archives and the Debian package, on a fresh Debian 12 too, built twice alike; the CI recipe" \
  release_layer
windows_layers "$mode"

echo "== time per layer ($mode mode)"
printf '%s\n' "${timings[@]}"
if [ "$failed" -ne 0 ]; then echo "make test: FAILED"; exit 1; fi
echo "make test: all passed"
