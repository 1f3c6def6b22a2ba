#!/usr/bin/env bash
# On a virtual X display: the program started twice, the second ends with 0 after its hand-over,
# the first opens the handed-over file in its archive and shows its window; a start without a file
# only brings the window forward; a path of 1022 characters is handed over, one of 1023 refused (that start ends with 1);
# xdg-open of a .tesmar file reaches the running instance through the associations it wrote.
# The display is saved as a PNG (xwd and convert) for a person to look at. Waits for log lines and
# for the window to be mapped, never for a fixed time.
#   runner/xvfb_test.sh <program> <screenshot.png>
set -u
program=$1
shot=$2
if ! command -v xvfb-run >/dev/null || ! command -v xwd >/dev/null || ! command -v convert >/dev/null ||
   ! command -v xdg-open >/dev/null; then
  echo "xvfb-run, xwd, convert or xdg-open missing (scripts/setup installs them)"; exit 1
fi
work=$(mktemp -d "${TMPDIR:-/tmp}/zelvo_x11.XXXXXX")
mkdir -m 700 "$work/run"
mkdir -p "$work/home" "$(dirname "$shot")"
cat >"$work/inside.sh" <<'INSIDE'
set -u
program=$1; shot=$2; work=$3
export HOME="$work/home" XDG_RUNTIME_DIR="$work/run" QT_QPA_PLATFORM=xcb
"$program" >"$work/first.log" 2>&1 &
pid=$!
trap 'kill $pid 2>/dev/null; wait $pid 2>/dev/null' EXIT
for _ in $(seq 1 900); do
  grep -q "Zelvo Quantorium started" "$work/first.log" && break
  kill -0 "$pid" 2>/dev/null || { echo "first instance ended"; cat "$work/first.log"; exit 1; }
  sleep 0.1
done
grep -q "Zelvo Quantorium started" "$work/first.log" || { echo "no start-up line"; cat "$work/first.log"; exit 1; }
timeout 60 "$program" "$work/handed over.tesmar" >"$work/second.log" 2>&1
code=$?
[ "$code" -eq 0 ] || { echo "second instance ended with $code"; cat "$work/second.log"; exit 1; }
grep -q "Another instance is running" "$work/second.log" || { echo "no hand-over"; cat "$work/second.log"; exit 1; }
grep -q "SendFileToExistingInstance: SUCCESS" "$work/second.log" || { echo "hand-over failed"; cat "$work/second.log"; exit 1; }
opened="DDE Handler: open_file - Requested archive open for: $work/handed over.tesmar"
for _ in $(seq 1 600); do
  grep -qF "$opened" "$work/first.log" && break
  sleep 0.1
done
grep -qF "$opened" "$work/first.log" || { echo "the first instance did not open the file"; tail -40 "$work/first.log"; exit 1; }
# Without a file only the notice goes over: taken, and nothing more opens.
timeout 60 "$program" >"$work/third.log" 2>&1 || { echo "third instance failed"; cat "$work/third.log"; exit 1; }
grep -q "SendFileToExistingInstance: SUCCESS" "$work/third.log" || { echo "notice not taken"; cat "$work/third.log"; exit 1; }
# 1022 characters go over and the start ends with 0; 1023 do not, and the start says so and ends with 1.
for length in 1022 1023; do
  long=$(python3 -c "import sys; w=sys.argv[1]; print(w + '/' + 'a' * ($length - len(w) - 8) + '.tesmar')" "$work")
  timeout 60 "$program" "$long" >"$work/long$length.log" 2>&1
  code=$?
  expected=0
  [ "$length" -eq 1023 ] && expected=1
  [ "$code" -eq "$expected" ] || { echo "start with $length characters ended with $code"; cat "$work/long$length.log"; exit 1; }
done
grep -q "SendFileToExistingInstance: SUCCESS" "$work/long1022.log" || { echo "1022 characters refused"; cat "$work/long1022.log"; exit 1; }
grep -q "SendFileToExistingInstance: File path too long" "$work/long1023.log" || { echo "1023 characters not refused"; cat "$work/long1023.log"; exit 1; }
grep -q "could not take .*; the file was not opened" "$work/long1023.log" || { echo "the refused start did not say so"; cat "$work/long1023.log"; exit 1; }
# The desktop opens a measurement file with the program, which hands it to the running instance.
: >"$work/from desktop.tesmar"
for _ in $(seq 1 300); do
  [ -f "$HOME/.local/share/mime/globs2" ] && [ -f "$HOME/.config/mimeapps.list" ] && break
  sleep 0.1
done
[ "$(xdg-mime query default application/x-zelvo-quantorium-tesmar)" = zelvo_quantorium.desktop ] || { echo "no default application"; exit 1; }
timeout 60 xdg-open "$work/from desktop.tesmar" >"$work/xdg.log" 2>&1 || { echo "xdg-open failed"; cat "$work/xdg.log"; exit 1; }
opened="DDE Handler: open_file - Requested archive open for: $work/from desktop.tesmar"
for _ in $(seq 1 600); do
  grep -qF "$opened" "$work/first.log" && break
  sleep 0.1
done
grep -qF "$opened" "$work/first.log" || { echo "the desktop's file did not open"; cat "$work/xdg.log"; exit 1; }
[ "$(grep -c "DDE Handler: open_file - opening file from second instance" "$work/first.log")" -le 3 ] || { echo "more than three files opened"; exit 1; }
# The window is mapped once xwininfo finds it by its title.
for _ in $(seq 1 600); do
  xwininfo -root -tree 2>/dev/null | grep -q "zelvo quantorium (v" && break
  sleep 0.1
done
xwininfo -root -tree | grep -q "zelvo quantorium (v" || { echo "no window on the display"; exit 1; }
kill -0 "$pid" 2>/dev/null || { echo "first instance ended"; exit 1; }
xwd -root -silent | convert xwd:- "png:$shot" || exit 1
echo "screenshot: $shot"
INSIDE
xvfb-run -a -s "-screen 0 1600x1000x24" bash "$work/inside.sh" "$program" "$shot" "$work"
code=$?
rm -rf "$work"
exit $code
