#!/usr/bin/env bash
# end_to_end_test.sh's verdict on a road, from a GoogleTest program's cases: a road passes only
# when every case it ran passed, ends with 77 (CTest's skip) when the cases passed or skipped with
# one skipped at least, and fails when a case failed, when the program failed as it ended, or when
# the filter matches no case.
#   end_to_end_script_test.sh <end_to_end_test.sh> <cases program>
set -u
script=$1
program=$2
work=$(mktemp -d "${TMPDIR:-/tmp}/zelvo_e2e_script_test.XXXXXX")
trap 'rm -rf "$work"' EXIT
failures=0

while read -r filter expected; do
  output=$(bash "$script" "$program" "$work/shots" "$filter" 2>&1)
  code=$?
  if [ "$code" -ne "$expected" ]; then
    echo "FAILED: the filter $filter: exit $code, not $expected"
    tail -n 20 <<<"$output"
    failures=$((failures + 1))
  fi
done <<'CASES'
Cases.Passes 0
Cases.Skips 77
Cases.Passes:Cases.Skips 77
Cases.Fails 1
Cases.Skips:Cases.Fails 1
Cases.SkipsThenFailsAtExit 3
NoSuchCase.* 1
CASES
output=$(bash "$script" "$program" "$work/shots" "NoSuchCase.*" 2>&1)
grep -qxF "no case matches the filter NoSuchCase.*" <<<"$output" ||
  { echo "FAILED: a filter that matches no case does not say so: $output"; failures=$((failures + 1)); }

[ "$failures" -eq 0 ] && echo "end_to_end_test.sh's verdicts hold"
exit $((failures > 0))
