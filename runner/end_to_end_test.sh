#!/usr/bin/env bash
# Runs one case of the end-to-end test executable on a virtual X display (xcb) with a temporary
# HOME, runtime folder and so storage root; its screenshots go to the given folder for a person to
# look at.
#   runner/end_to_end_test.sh <runner_e2e_tests> <screenshot folder> <gtest filter> [deployment settings]
# With a deployment settings file the program starts as scripts/run starts it: those settings
# exported and the simulated devices shown. As root every run gets a network of its own (only
# loopback), so the emulator's web side takes port 80 whatever another program or run holds.
# A case that skips itself (GTEST_SKIP) ends with exit 77, which CTest shows as skipped
# (SKIP_RETURN_CODE): a skip never counts as passed, and a failure is never taken for a skip.
set -u
program=$1
shots=$2
filter=$3
deployment=${4:-}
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
isolated=()
if [ -n "$deployment" ]; then
  . "$(dirname "$0")/../scripts/deployment_env.sh"
  export_deployment_env "$deployment" || exit 1
  export QUANTORIUM_SIMULATED_DEVICES=1
fi
if [ "$(id -u)" = 0 ] && command -v unshare >/dev/null && command -v ip >/dev/null; then
  isolated=(unshare -n sh -c 'ip link set lo up && exec "$@"' isolated)
fi
"${isolated[@]}" xvfb-run -a -s "-screen 0 1600x1000x24" "$program" --gtest_filter="$filter" \
  --gtest_output="xml:$work/results.xml"
code=$?
if [ "$code" -eq 0 ]; then
  if ! grep -q '<testcase ' "$work/results.xml" 2>/dev/null; then
    echo "no case matches the filter $filter"; code=1
  elif grep -q 'result="skipped"' "$work/results.xml"; then
    code=77
  fi
fi
rm -rf "$work"
exit $code
