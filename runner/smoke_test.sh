#!/usr/bin/env bash
# Starts the program twice on the offscreen platform, each run in a home and runtime folder of its
# own: the first comes up and keeps running, the second hands its file over, ends with 0 and leaves
# the first running; SIGTERM then ends the first in order, with 0. Waits for log lines (up to 60 s), never for a fixed time, so a loaded machine
# does not fail the check.
set -u
program=$1
work=$(mktemp -d "${TMPDIR:-/tmp}/zelvo_smoke.XXXXXX")
mkdir -m 700 "$work/run"
export HOME="$work/home" XDG_RUNTIME_DIR="$work/run" QT_QPA_PLATFORM=offscreen
mkdir -p "$HOME"
first_log="$work/first.log"
"$program" >"$first_log" 2>&1 &
pid=$!
cleanup() { kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null; rm -rf "$work"; }
trap cleanup EXIT
fail() { echo "$1"; echo "--- first instance:"; cat "$first_log"; exit 1; }

for _ in $(seq 1 600); do
  grep -q "Zelvo Quantorium started" "$first_log" && break
  kill -0 "$pid" 2>/dev/null || fail "the first instance ended during start-up"
  sleep 0.1
done
grep -q "Zelvo Quantorium started" "$first_log" || fail "no start-up line within 60 s"

timeout 60 "$program" "$work/missing walk.tesmar" >"$work/second.log" 2>&1
code=$?
[ "$code" -eq 0 ] || { cat "$work/second.log"; fail "the second instance ended with $code"; }
grep -q "Another instance is running" "$work/second.log" || { cat "$work/second.log"; fail "the second instance did not hand over"; }
kill -0 "$pid" 2>/dev/null || fail "the first instance ended when the second started"

# SIGTERM ends the first in order: it says so, shuts down and ends with 0.
kill -TERM "$pid"
for _ in $(seq 1 600); do
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.1
done
kill -0 "$pid" 2>/dev/null && fail "SIGTERM did not end the first instance within 60 s"
wait "$pid"
code=$?
[ "$code" -eq 0 ] || fail "the first instance ended with $code after SIGTERM"
grep -q "Received SIGTERM" "$first_log" || fail "no line about the SIGTERM"
echo "smoke test passed"
