#!/usr/bin/env bash
# Runs one case of the end-to-end test executable on a virtual X display (xcb) with a temporary
# HOME, runtime folder and so storage root; its screenshots go to the given folder for a person to
# look at.
#   runner/end_to_end_test.sh <runner_e2e_tests> <screenshot folder> <gtest filter>
set -u
program=$1
shots=$2
filter=$3
if ! command -v xvfb-run >/dev/null || ! command -v xwd >/dev/null || ! command -v convert >/dev/null; then
  echo "xvfb-run, xwd or convert missing (scripts/setup installs them)"; exit 1
fi
work=$(mktemp -d "${TMPDIR:-/tmp}/zelvo_e2e.XXXXXX")
mkdir -m 700 "$work/run"
mkdir -p "$work/home" "$shots"
rm -f "$shots"/*.png
export HOME="$work/home" XDG_RUNTIME_DIR="$work/run" QT_QPA_PLATFORM=xcb QUANTORIUM_E2E_SHOTS="$shots"
unset PUBLIC DBUS_SESSION_BUS_ADDRESS
ulimit -c unlimited 2>/dev/null
xvfb-run -a -s "-screen 0 1600x1000x24" "$program" --gtest_filter="$filter"
code=$?
rm -rf "$work"
exit $code
