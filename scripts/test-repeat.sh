#!/usr/bin/env bash
# The flake check: the Windows layers of make test (those of this machine's
# mode) run ROUNDS times over one build, each round's results kept as JUnit
# reports in build/repeat/round-K/layer-L; then every test that failed in any round is
# listed with its output (scripts/flake_report.py). Exit 1 if any failed.
# Usage: scripts/test-repeat.sh ROUNDS
set -uo pipefail
cd "$(dirname "$0")/.."
source scripts/wine-mode.sh
source scripts/windows-layers.sh
rounds=${1:-5}
reports=build/repeat
mode=$(sp_wine_mode) || exit 1
sp_describe_wine_mode "$mode"
make --no-print-directory win win64 native || exit 1
rm -rf "$reports"

round=0
# layer NAME COMMAND...: one layer of this round, its exit code and time kept
# beside its reports.
layer() {
  local name=$1 start status
  shift
  echo "== round $round of $rounds: $name"
  start=$(date +%s)
  local folder="$reports/round-$round/layer-$layer_index"
  mkdir -p "$folder"
  SP_REPORT_DIR="$PWD/$folder" "$@" > "$folder/output.log" 2>&1
  status=$?
  printf '%s\n%s\n%s\n' "$name" "$status" $(($(date +%s) - start)) > "$folder/layer.txt"
  tail -n 3 "$folder/output.log"
  layer_index=$((layer_index + 1))
}

for round in $(seq "$rounds"); do
  mkdir -p "$reports/round-$round"
  layer_index=1
  windows_layers "$mode"
done
exec /usr/bin/python3 scripts/flake_report.py "$reports"
