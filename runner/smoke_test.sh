#!/usr/bin/env bash
# Starts the program on the offscreen platform and checks that it comes up and keeps running.
set -u
program=$1
QT_QPA_PLATFORM=offscreen "$program" >"${TMPDIR:-/tmp}/zelvo_smoke.$$" 2>&1 &
pid=$!
sleep 2
if ! kill -0 "$pid" 2>/dev/null; then
  echo "program exited during start-up:"; cat "${TMPDIR:-/tmp}/zelvo_smoke.$$"; exit 1
fi
kill "$pid"; wait "$pid" 2>/dev/null
grep -q "Zelvo Quantorium started" "${TMPDIR:-/tmp}/zelvo_smoke.$$" || { echo "no start-up line"; exit 1; }
rm -f "${TMPDIR:-/tmp}/zelvo_smoke.$$"
