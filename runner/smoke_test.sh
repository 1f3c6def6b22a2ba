#!/usr/bin/env bash
# Starts the program on the offscreen platform and checks that it comes up and keeps running.
# Waits for the start-up line for up to 30 s, so a loaded machine does not fail the check.
set -u
program=$1
log="${TMPDIR:-/tmp}/zelvo_smoke.$$"
QT_QPA_PLATFORM=offscreen "$program" >"$log" 2>&1 &
pid=$!
for _ in $(seq 1 300); do
  grep -q "Zelvo Quantorium started" "$log" && break
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.1
done
sleep 1
if ! kill -0 "$pid" 2>/dev/null; then
  echo "program exited during start-up:"; cat "$log"; exit 1
fi
kill "$pid"; wait "$pid" 2>/dev/null
grep -q "Zelvo Quantorium started" "$log" || { echo "no start-up line"; cat "$log"; exit 1; }
rm -f "$log"
