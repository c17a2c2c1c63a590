#!/usr/bin/env bash
# The Windows unit tests of the build that the loader runs, then the
# end-to-end tests against it, spread over every processor (pytest-xdist: the
# test files are dealt out to the workers, each worker has a Wine of its own,
# tests/e2e/wine_workers.py). Runs inside scripts/with-wine.sh.
# SP_REPORT_DIR=DIR also writes JUnit reports there, named after SP_REPORT_NAME.
set -uo pipefail
cd "$(dirname "$0")/.."
unit_report=() e2e_report=()
if [ -n "${SP_REPORT_DIR:-}" ]; then
  unit_report=(--output-junit "$SP_REPORT_DIR/${SP_REPORT_NAME:-windows}-unit.xml")
  e2e_report=(--junitxml "$SP_REPORT_DIR/${SP_REPORT_NAME:-windows}-e2e.xml")
fi
status=0
ctest --test-dir "$SP_WIN_BUILD" --output-on-failure "${unit_report[@]}" || status=1
/usr/bin/python3 -m pytest -q -p no:cacheprovider -n "${SP_E2E_WORKERS:-$(nproc)}" --dist loadfile \
  --durations=10 "${e2e_report[@]}" tests/e2e || status=1
exit $status
