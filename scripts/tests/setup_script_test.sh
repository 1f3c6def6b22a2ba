#!/usr/bin/env bash
# scripts/setup waits for the package system's locks that another program holds (a second set-up
# started beside the first) instead of ending on them, and gives up with the holder named after its
# bound. apt-get, apt-config, dpkg-query and sudo are stand-ins on PATH over a folder of lock files;
# the stand-in apt-get refuses a held lock as apt-get does (exit 100).
#   setup_script_test.sh <source folder>
set -u
source_dir=$1
work=$(mktemp -d "${TMPDIR:-/tmp}/zelvo_setup_test.XXXXXX")
holder=""
trap '[ -n "$holder" ] && kill "$holder" 2>/dev/null; rm -rf "$work"' EXIT
failures=0
fail() { echo "FAILED: $1"; failures=$((failures + 1)); }

bin=$work/bin root=$work/root
mkdir -p "$bin" "$root/lists" "$root/archives" "$root/dpkg"
touch "$root/lists/lock" "$root/archives/lock" "$root/dpkg/lock" "$root/dpkg/lock-frontend" "$root/dpkg/status"
cat >"$bin/apt-config" <<STAND_IN
#!/bin/sh
echo "apt_lists='$root/lists/'"
echo "apt_archives='$root/archives/'"
echo "dpkg_status='$root/dpkg/status'"
STAND_IN
printf '#!/bin/sh\nexit 1\n' >"$bin/dpkg-query"  # nothing is installed
printf '#!/bin/sh\nexec "$@"\n' >"$bin/sudo"
cat >"$bin/apt-get" <<STAND_IN
#!/usr/bin/env python3
import fcntl, os, sys
command = next(argument for argument in sys.argv[1:] if not argument.startswith("-") and "::" not in argument)
lock = "$root/lists/lock" if command == "update" else "$root/dpkg/lock-frontend"
handle = os.open(lock, os.O_RDWR)
try:
    fcntl.lockf(handle, fcntl.LOCK_EX | fcntl.LOCK_NB)
except OSError:
    print(f"E: Could not get lock {lock}. It is held by another process", file=sys.stderr)
    sys.exit(100)
with open("$work/apt.log", "a") as log:
    log.write(command + "\\n")
STAND_IN
chmod +x "$bin"/*

hold() {  # lock file, seconds: held by another process from when this returns
  python3 -c '
import fcntl, os, sys, time
handle = os.open(sys.argv[1], os.O_RDWR)
fcntl.lockf(handle, fcntl.LOCK_EX)
print("held", flush=True)
time.sleep(float(sys.argv[2]))' "$1" "$2" >"$work/held" &
  holder=$!
  while ! grep -q held "$work/held" 2>/dev/null; do sleep 0.05; done
}
setup() {  # environment assignments; sets $code, $output, $took
  rm -f "$work/apt.log"
  local begun=$SECONDS
  output=$(env PATH="$bin:$PATH" "$@" bash "$source_dir/scripts/setup" 2>&1)
  code=$?
  took=$((SECONDS - begun))
}
expect_text() {  # case, fixed text the output must hold
  grep -qF -- "$2" <<<"$output" || fail "$1: no '$2' in: $(tail -n 3 <<<"$output")"
}

# A second set-up while the first updates the package lists: it waits, then installs.
hold "$root/lists/lock" 3
setup QUANTORIUM_APT_LOCK_WAIT=60
[ "$code" -eq 0 ] || fail "waited for the lock: exit $code: $(tail -n 3 <<<"$output")"
expect_text "waited for the lock" "setup: waiting up to 60 s for the package system: "
expect_text "waited for the lock" "(process $holder) holds $root/lists/lock"
[ "$(tr '\n' ' ' <"$work/apt.log" 2>/dev/null)" = "update install " ] || fail "waited for the lock: apt-get ran: $(cat "$work/apt.log" 2>/dev/null)"
wait "$holder" 2>/dev/null; holder=""

# Held beyond the bound: it ends with the holder named, and apt-get never ran.
hold "$root/dpkg/lock-frontend" 60
setup QUANTORIUM_APT_LOCK_WAIT=2
[ "$code" -ne 0 ] || fail "the lock outlasts the bound: exit 0"
expect_text "the lock outlasts the bound" "setup: the package system is still in use after 2 s: "
expect_text "the lock outlasts the bound" "(process $holder) holds $root/dpkg/lock-frontend"
[ ! -e "$work/apt.log" ] || fail "the lock outlasts the bound: apt-get ran: $(cat "$work/apt.log")"
[ "$took" -le 10 ] || fail "the lock outlasts the bound: ended after $took s"
kill "$holder"; wait "$holder" 2>/dev/null; holder=""

# Nothing held: no wait, no message.
setup
[ "$code" -eq 0 ] || fail "nothing held: exit $code: $output"
grep -qF "waiting" <<<"$output" && fail "nothing held: it waited: $output"

[ "$failures" -eq 0 ] && echo "scripts/setup waits for the package locks"
exit $((failures > 0))
