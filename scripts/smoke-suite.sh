#!/usr/bin/env bash
# The smoke of the shipped 32-bit installer (tests/smoke). Runs inside
# scripts/with-wine.sh. SP_REPORT_DIR=DIR also writes a JUnit report there.
set -uo pipefail
cd "$(dirname "$0")/.."
report=()
if [ -n "${SP_REPORT_DIR:-}" ]; then
  report=(--junitxml "$SP_REPORT_DIR/${SP_REPORT_NAME:-smoke}.xml")
fi
exec /usr/bin/python3 -m pytest -q -p no:cacheprovider --durations=10 "${report[@]}" tests/smoke
