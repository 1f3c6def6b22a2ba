#!/usr/bin/env bash
# scripts/run hands the program the deployment settings byte for byte: run in a copy of the tree
# whose setup, build and program are stand-ins (the program prints what it received), once with
# the shipped settings file and once with one that holds every kind of value the reader must keep.
#   run_script_test.sh <source folder>
set -u
source_dir=$1
work=$(mktemp -d "${TMPDIR:-/tmp}/zelvo_run_test.XXXXXX")
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAILED: $1"; failures=$((failures + 1)); }

tree() {  # a copy of scripts/ and the settings file, with stand-ins for setup, build and program
  local root=$work/$1
  mkdir -p "$root/scripts" "$root/assets/deployment" "$root/build/runner"
  cp "$source_dir/scripts/run" "$source_dir/scripts/deployment_env.sh" "$root/scripts/"
  printf 'true\n' >"$root/scripts/setup"
  printf 'true\n' >"$root/scripts/build"
  cat >"$root/build/runner/zelvo_quantorium" <<'PROGRAM'
#!/usr/bin/env bash
for name in QUANTORIUM_LOG_RECORD_KEY QUANTORIUM_DREVIX_KEY QUANTORIUM_DREVIX_IV PADDED TWO_PADS INNER SPACED \
            HASHED QUOTED BACKSLASH EMPTY LAST PRESET; do
  if [ -n "${!name+set}" ]; then printf '%s=[%s]\n' "$name" "${!name}"; fi
done
PROGRAM
  chmod +x "$root/build/runner/zelvo_quantorium"
  echo "$root"
}

expect_line() {  # output, expected line
  grep -qxF -- "$2" <<<"$1" || fail "expected the line '$2' in: $1"
}

# 1. The shipped file: the log key arrives whole and is standard base64 of 32 bytes.
root=$(tree shipped)
cp "$source_dir/assets/deployment/quantorium.env" "$root/assets/deployment/"
shipped_key=$(grep '^QUANTORIUM_LOG_RECORD_KEY=' "$root/assets/deployment/quantorium.env" | cut -d= -f2-)
output=$(cd "$root" && env -u QUANTORIUM_LOG_RECORD_KEY -u QUANTORIUM_DREVIX_KEY -u QUANTORIUM_DREVIX_IV DISPLAY=:0 \
           bash scripts/run 2>&1) || fail "scripts/run ended with an error: $output"
expect_line "$output" "QUANTORIUM_LOG_RECORD_KEY=[$shipped_key]"
received=$(sed -n 's/^QUANTORIUM_LOG_RECORD_KEY=\[\(.*\)\]$/\1/p' <<<"$output")
[ "${#received}" -eq 44 ] || fail "the log key has ${#received} characters, not 44"
[ "$(printf '%s' "$received" | base64 -d 2>/dev/null | wc -c)" -eq 32 ] || fail "the log key is not base64 of 32 bytes"
[ "$(grep -c '^QUANTORIUM_DREVIX_' <<<"$output")" -eq 2 ] || fail "the drevix settings did not arrive: $output"

# 2. Every kind of value, and a name the environment sets already.
root=$(tree kinds)
{
  printf '# a comment\n\n'
  printf 'PADDED=QUJD=\n'
  printf 'TWO_PADS=QQ==\n'
  printf 'INNER=a=b=c\n'
  printf 'SPACED=  two  spaces  \n'
  printf 'HASHED=value # not a comment\n'
  printf 'QUOTED="quoted" '"'"'single'"'"'\n'
  printf 'BACKSLASH=a\\nb\\\\c\n'
  printf 'EMPTY=\n'
  printf 'not a setting\n'
  printf 'PRESET=from the file\n'
  printf 'LAST=no newline at the end='
} >"$root/assets/deployment/quantorium.env"
output=$(cd "$root" && PRESET="from the environment" DISPLAY=:0 bash scripts/run 2>&1) || fail "scripts/run ended with an error: $output"
expect_line "$output" "PADDED=[QUJD=]"
expect_line "$output" "TWO_PADS=[QQ==]"
expect_line "$output" "INNER=[a=b=c]"
expect_line "$output" "SPACED=[  two  spaces  ]"
expect_line "$output" "HASHED=[value # not a comment]"
expect_line "$output" "QUOTED=[\"quoted\" 'single']"
expect_line "$output" 'BACKSLASH=[a\nb\\c]'
expect_line "$output" "EMPTY=[]"
expect_line "$output" "LAST=[no newline at the end=]"
expect_line "$output" "PRESET=[from the environment]"
grep -q "skipped a line that is not NAME=VALUE" <<<"$output" || fail "the line without a name was not reported"

# 3. A missing settings file stops the start with its reason instead of starting without keys.
root=$(tree missing)
output=$(cd "$root" && DISPLAY=:0 bash scripts/run 2>&1) && fail "scripts/run started without its settings file"
grep -q "cannot read assets/deployment/quantorium.env" <<<"$output" || fail "no reason for the missing file: $output"

if [ "$failures" -eq 0 ]; then echo "run script test passed"; exit 0; fi
echo "run script test: $failures failures"
exit 1
