#!/usr/bin/env bash
# Runs a test program and names a non-zero exit status at the end of its output. CTest shows a
# GoogleTest case that printed its skip line as skipped whatever its exit status, so a case that
# skipped and then failed as its program ended would pass; scripts/test_summary.py counts a skip
# with this line as a failure. The program dies with this script (CTest's time limit ends only the
# process it started), and a death by a signal stays one for CTest.
#   exit_status.sh <program> [arguments...]
setpriv --pdeathsig KILL -- "$@"
status=$?
if [ "$status" -ne 0 ]; then
  echo "*** the test program ended with exit status $status"
  if [ "$status" -gt 128 ]; then
    trap - "$((status - 128))" 2>/dev/null
    kill -s "$((status - 128))" "$$" 2>/dev/null
  fi
fi
exit "$status"
