#!/usr/bin/env bash
# scripts/test's verdict and summary, on a CTest project of a few shell tests and of GoogleTest
# programs registered as the build registers its own (cmake/TestPrograms.cmake). Shell tests: one
# passes, one fails every time, one fails once and passes when run again, one fails and then skips
# itself, two skip themselves (by GoogleTest's output and by their return code, one after a long
# output), one is disabled, one is registered only after another has run. GoogleTest cases: one passes, two skip with a reason, one skips and then
# its program fails as it ends; a second program, built on request, has no case. The copy of
# scripts/test runs with stand-ins for setup, build and liblsl.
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
cat >"$work/project/cases.cpp" <<'CASES'
#include <gtest/gtest.h>

#include <cstdlib>

namespace {
bool failAtExit = false;
// Ends the program with a failing status after its cases, as a crash in a teardown would.
struct FailsAtExit {
  ~FailsAtExit() {
    if (failAtExit) std::_Exit(3);
  }
} atExit;
}  // namespace

TEST(Cases, Passes) {}
TEST(Cases, SkipsWithAReason) { GTEST_SKIP() << "port 80 is held by another program"; }
TEST(Cases, SkipsAsExpected) { GTEST_SKIP() << "permissions do not stop root"; }
TEST(Cases, SkipsThenFailsAtExit) {
  failAtExit = true;
  GTEST_SKIP() << "no display";
}
CASES
: >"$work/project/none.cpp"
cat >"$work/project/CMakeLists.txt" <<CMAKE
cmake_minimum_required(VERSION 3.25)
project(test_script_fixture LANGUAGES CXX)
option(WITH_TESTS "Register the tests" ON)
option(WITH_EMPTY_PROGRAM "A GoogleTest program without a case" OFF)
if(NOT WITH_TESTS)
  file(REMOVE \${CMAKE_BINARY_DIR}/test_programs.txt)
  return()
endif()
enable_testing()
find_package(GTest REQUIRED)
include(GoogleTest)
include($source_dir/cmake/TestPrograms.cmake)
add_executable(cases_tests cases.cpp)
target_link_libraries(cases_tests PRIVATE GTest::gtest_main)
quantorium_discover_tests(cases_tests)
if(WITH_EMPTY_PROGRAM)
  add_executable(none_tests none.cpp)
  target_link_libraries(none_tests PRIVATE GTest::gtest_main)
  quantorium_discover_tests(none_tests)
endif()
quantorium_write_test_programs()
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
# A test CTest registers only once another test has run: registered, but never run.
file(WRITE \${CMAKE_BINARY_DIR}/late.cmake "if(EXISTS \"$marker.late\")\n  add_test(Late true)\nendif()\n")
set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES \${CMAKE_BINARY_DIR}/late.cmake)
add_test(NAME RegistersLate COMMAND touch "$marker.late")
CMAKE
configure() {  # cmake options of the fixture; builds it
  { cmake -S "$work/project" -B "$tree/build" "$@" && cmake --build "$tree/build" -j 2; } >"$work/configure.log" 2>&1 ||
    { cat "$work/configure.log"; exit 1; }
}
configure

races="" skips="" ci=""
run() {  # the ctest selection; the known races, the expected skips and CI from $races, $skips, $ci
  rm -f "$marker" "$marker.skip" "$marker.late"
  printf '%s' "$races" >"$tree/tests/known_races.txt"
  printf '%s' "$skips" >"$tree/tests/expected_skips.txt"
  output=$(cd "$tree" && CI=$ci bash scripts/test -R "$1" 2>&1)
  code=$?
  races="" skips="" ci=""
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
expect_no() {  # case, a line the output must not hold
  if grep -qxF -- "$2" <<<"$output"; then fail "$1: the line '$2'"; echo "--- output of $1:"; tail -n 40 <<<"$output"; fi
}

run '^(Passes|SkipsByOutput|SkipsByReturnCode|Disabled|Cases\.Passes|Cases\.SkipsWithAReason)$'
expect "everything passes or skips" 0 "Every test passed on its first run." \
  "=== Skipped tests, with the reason each gives ===" \
  "  Cases.SkipsWithAReason: port 80 is held by another program" \
  "  SkipsByOutput: port 80 is held by another program" \
  "  SkipsByReturnCode: the network checks need an isolated network" \
  "=== Disabled tests (DISABLED_ in the name or the DISABLED property: never run) ===" "  Disabled" \
  "=== Known races (tests/known_races.txt) ===" "  (none)" \
  "=== Expected skips (tests/expected_skips.txt) ===" "  (none)"

run '^(Passes|FailsEveryTime)$'
expect "a fault" 1 "=== Tests that failed both times ===" "  FailsEveryTime"

run '^(Passes|FailsOnce)$'
expect "an unlisted race" 1 "=== Tests that failed and passed when run again (races to mend) ===" \
  "  FailsOnce (not in tests/known_races.txt: this fails the run)"

races=$'# a comment\nFailsOnce its marker file is made by the first run\n'
run '^(Passes|FailsOnce)$'
expect "a known race" 0 "=== Known races (tests/known_races.txt) ===" \
  "  FailsOnce: its marker file is made by the first run" \
  "  FailsOnce (a known race: its marker file is made by the first run)"

run '^FailsThenSkips$'
expect "a failure, then a skip" 1 "=== Tests that failed and were skipped when run again ===" "  FailsThenSkips: no display"

races=$'FailsOnce\n'
run '^Passes$'
expect "a known race without its race" 1 "tests/known_races.txt:1: FailsOnce is listed without the race it shows"

# A run that proves nothing.
run '^NoSuchTest$'
expect "no test" 1 "No test ran."
expect_no "no test" "Every test passed on its first run."

run '^(Passes|RegistersLate|Late)$'
expect "a registered test that did not run" 1 "2 tests ran of the 3 the build registers; these did not run: Late"

# Skips under CI: only the listed ones, with their reason, pass.
ci=true
run '^(Cases\.Passes|Cases\.SkipsWithAReason)$'
expect "an unexpected skip under CI" 1 \
  "=== Skipped tests tests/expected_skips.txt does not list (under CI each fails the run) ===" \
  "  Cases.SkipsWithAReason: port 80 is held by another program"

ci=true skips=$'# a comment\nCases.SkipsAsExpected permissions do not stop root\n'
run '^(Cases\.Passes|Cases\.SkipsAsExpected)$'
expect "an expected skip under CI" 0 "Every test passed on its first run." \
  "=== Expected skips (tests/expected_skips.txt) ===" "  Cases.SkipsAsExpected: permissions do not stop root"

ci=true skips=$'Cases.SkipsAsExpected\n'
run '^(Cases\.Passes|Cases\.SkipsAsExpected)$'
expect "an expected skip without its reason" 1 \
  "tests/expected_skips.txt:1: Cases.SkipsAsExpected is listed without the reason it skips"

# A case that skipped and then failed as its program ended is no skip (also outside CI).
run '^(Cases\.Passes|Cases\.SkipsThenFailsAtExit)$'
expect "a skip, then a failure at exit" 1 "=== Tests that skipped and then failed as their program ended ===" \
  "  Cases.SkipsThenFailsAtExit: no display (then exit status 3)"

# A test program that registered no case, one gone missing, a build without tests.
configure -DWITH_EMPTY_PROGRAM=ON
run '^Passes$'
expect "a test program with no case" 1 "The test program none_tests registered no test ($tree/build/none_tests)."
rm "$tree/build/cases_tests"
run '^Passes$'
expect "a test program gone missing" 1 "The test program cases_tests registered no test ($tree/build/cases_tests)."
rm -rf "$tree/build"
configure -DWITH_TESTS=OFF
run '.'
expect "a build without tests" 1 "No test ran." \
  "The build lists no test programs (build/test_programs.txt is missing: configured with QUANTORIUM_BUILD_TESTS off?)."

[ "$failures" -eq 0 ] && echo "scripts/test's verdicts hold"
exit $((failures > 0))
