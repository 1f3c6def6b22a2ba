#!/usr/bin/env bash
# scripts/test's verdict and summary, on a CTest project of a few shell tests: one passes, one fails
# every time, one fails once and passes when run again, one fails and then skips itself, two skip
# themselves (by GoogleTest's output and by their return code, one after a long output), one is
# disabled. The copy of scripts/test runs with stand-ins for setup, build and liblsl.
#   test_script_test.sh <source folder>
set -u
source_dir=$1
work=$(mktemp -d "${TMPDIR:-/tmp}/zelvo_test_script_test.XXXXXX")
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAILED: $1"; failures=$((failures + 1)); }

tree=$work/tree
mkdir -p "$tree/scripts" "$tree/tests" "$work/project"
cp "$source_dir/scripts/test" "$source_dir/scripts/test_summary.py" "$tree/scripts/"
for stand_in in setup build liblsl; do printf 'true\n' >"$tree/scripts/$stand_in"; done
marker=$work/failed_once
cat >"$work/project/CMakeLists.txt" <<CMAKE
cmake_minimum_required(VERSION 3.25)
project(test_script_fixture LANGUAGES NONE)
enable_testing()
add_test(NAME Passes COMMAND true)
add_test(NAME FailsEveryTime COMMAND sh -c "echo 'expected 3, got 4'; exit 1")
add_test(NAME FailsOnce COMMAND sh -c "[ -e '$marker' ] && exit 0; touch '$marker'; exit 1")
add_test(NAME FailsThenSkips COMMAND sh -c "[ -e '$marker.skip' ] && { echo 'no display'; exit 77; }; touch '$marker.skip'; exit 1")
set_tests_properties(FailsThenSkips PROPERTIES SKIP_RETURN_CODE 77)
# As GoogleTest prints a GTEST_SKIP, the way gtest_discover_tests' pattern finds it.
add_test(NAME SkipsByOutput COMMAND sh -c "printf 'a_test.cpp:12: Skipped\nport 80 is held by another program\n\n[  SKIPPED ] A.B (0 ms)\n'")
set_tests_properties(SkipsByOutput PROPERTIES SKIP_REGULAR_EXPRESSION "\\\\[  SKIPPED \\\\]")
# More output before the skip than CTest keeps in its JUnit report.
add_test(NAME SkipsByReturnCode COMMAND sh -c "seq 1 100000; printf 'road.cpp:9: Skipped\nthe network checks need an isolated network\n\n'; exit 77")
set_tests_properties(SkipsByReturnCode PROPERTIES SKIP_RETURN_CODE 77)
add_test(NAME Disabled COMMAND false)
set_tests_properties(Disabled PROPERTIES DISABLED TRUE)
CMAKE
cmake -S "$work/project" -B "$tree/build" >"$work/configure.log" 2>&1 || { cat "$work/configure.log"; exit 1; }

run() {  # known races file content, then the ctest selection; sets $code and $output
  rm -f "$marker" "$marker.skip"
  printf '%s' "$1" >"$tree/tests/known_races.txt"
  output=$(cd "$tree" && bash scripts/test -R "$2" 2>&1)
  code=$?
}
expect() {  # case, expected exit status, lines the output must hold (fixed strings)
  local name=$1 status=$2 before=$failures
  shift 2
  [ "$code" -eq "$status" ] || fail "$name: exit $code, not $status"
  for line in "$@"; do
    grep -qxF -- "$line" <<<"$output" || fail "$name: no line '$line'"
  done
  [ "$failures" -eq "$before" ] || { echo "--- output of $name:"; tail -n 40 <<<"$output"; }
}

run "" '^(Passes|SkipsByOutput|SkipsByReturnCode|Disabled)$'
expect "everything passes or skips" 0 "Every test passed on its first run." \
  "=== Skipped tests, with the reason each gives ===" \
  "  SkipsByOutput: port 80 is held by another program" \
  "  SkipsByReturnCode: the network checks need an isolated network" \
  "=== Disabled tests (DISABLED_ in the name or the DISABLED property: never run) ===" "  Disabled" \
  "=== Known races (tests/known_races.txt) ===" "  (none)"

run "" '^(Passes|FailsEveryTime)$'
expect "a fault" 1 "=== Tests that failed both times ===" "  FailsEveryTime"

run "" '^(Passes|FailsOnce)$'
expect "an unlisted race" 1 "=== Tests that failed and passed when run again (races to mend) ===" \
  "  FailsOnce (not in tests/known_races.txt: this fails the run)"

run $'# a comment\nFailsOnce its marker file is made by the first run\n' '^(Passes|FailsOnce)$'
expect "a known race" 0 "=== Known races (tests/known_races.txt) ===" \
  "  FailsOnce: its marker file is made by the first run" \
  "  FailsOnce (a known race: its marker file is made by the first run)"

run "" '^FailsThenSkips$'
expect "a failure, then a skip" 1 "=== Tests that failed and were skipped when run again ===" "  FailsThenSkips: no display"

run $'FailsOnce\n' '^Passes$'
expect "a known race without its race" 1 "tests/known_races.txt:1: FailsOnce is listed without the race it shows"

[ "$failures" -eq 0 ] && echo "scripts/test's verdicts hold"
exit $((failures > 0))
