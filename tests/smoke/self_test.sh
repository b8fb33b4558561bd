#!/usr/bin/env bash
# pictora --self-test as an install script runs it: the report line, the report file, the
# opaque check with a model folder, and every failure ending in exit 1 with its report, no
# "pictora-smoke-" folder left behind and the seller's data folder untouched.
# Usage, inside one throwaway keyring (dbus-run-session -- with_keyring.sh self_test.sh ...):
#   self_test.sh PICTORA FIXTURE_SELF_TEST FIXTURE_MODEL NO_NETWORK_PRELOAD VAULT_TOOL
set -uo pipefail
pictora=$1 fixture_exe=$2 fixture_model=$3 no_network=$4 vault_tool=$5
no_keyring=(env DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/bus)

work=$(mktemp -d "${TMPDIR:-/tmp}/pictora-selftest-check-XXXXXX")
trap 'rm -rf "$work"' EXIT
# A private temporary location, so that leftovers of this run alone are seen.
export TMPDIR="$work/tmp"
mkdir -p "$TMPDIR"
# A seller's data folder with something in it, which no run may touch.
export LOCALAPPDATA="$work/seller"
mkdir -p "$LOCALAPPDATA/Velmora/Pictora"
printf '{"mode": "byok"}' >"$LOCALAPPDATA/Velmora/Pictora/settings.json"
seller_before=$(find "$LOCALAPPDATA" -printf '%p %s %T@\n' | sort)

failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}
expect() { # name expected actual
  if [ "$2" != "$3" ]; then fail "$1: expected [$2], got [$3]"; else echo "ok: $1"; fi
}
leftovers() { find "$TMPDIR" -maxdepth 1 -name 'pictora-smoke-*' | wc -l; }

keyring_before=$("$vault_tool" items)
success='{"ok": true, "ui_tabs": 3, "dpapi": true, "export_files": 22, "inference_imports": true, "network_calls": 0}'

# 1. The report on standard output, one line; the switch anywhere among the arguments.
out=$("$pictora" first --self-test last 2>/dev/null)
expect "exit status of a good run" 0 $?
expect "report line" "$success" "$out"

# 2. The report file: the same text, no line end, replacing what was there.
printf 'old report, much longer than the new one ............................................................' >"$work/report.json"
out=$(PICTORA_SMOKE_REPORT="$work/report.json" "$pictora" --self-test 2>/dev/null)
expect "exit status with a report file" 0 $?
expect "nothing on standard output" "" "$out"
expect "report file" "$success" "$(cat "$work/report.json")"
expect "no line end" "$(printf '%s' "$success" | wc -c)" "$(wc -c <"$work/report.json")"

# 3. The opaque check with a model folder.
mkdir -p "$work/models"
cp "$fixture_model" "$work/models/u2netp.onnx"
PICTORA_SMOKE_REPORT="$work/report.json" PICTORA_SMOKE_MODEL_DIR="$work/models" "$fixture_exe" --self-test 2>/dev/null
expect "exit status with the model" 0 $?
expect "report with the opaque check" "${success%\}}, \"opaque_segmentation\": true}" "$(cat "$work/report.json")"

# 4. Failures: exit 1 and a report that names the failure.
check_failure() { # name expected-report-prefix command...
  local name=$1 prefix=$2
  shift 2
  rm -f "$work/report.json"
  out=$(PICTORA_SMOKE_REPORT="$work/report.json" "$@" 2>/dev/null)
  expect "$name: exit status" 1 $?
  local report
  report=$(cat "$work/report.json" 2>/dev/null)
  case "$report" in
    "$prefix"*) echo "ok: $name: report" ;;
    *) fail "$name: report [$report] does not start with [$prefix]" ;;
  esac
  if LC_ALL=C grep -q '[^ -~]' "$work/report.json" 2>/dev/null; then fail "$name: report is not pure ASCII"; fi
}
check_failure "no protection service" \
  '{"ok": false, "error_type": "ProtectionError", "message": "Saved credentials require Windows. Use session-only credentials instead."}' \
  "${no_keyring[@]}" "$pictora" --self-test

# A copy of the program beside damaged or missing data files.
mkdir -p "$work/bin"
cp "$pictora" "$work/bin/pictora"
cp "$(dirname "$pictora")/banned_terms.json" "$work/bin/"
check_failure "missing templates" '{"ok": false, "error_type": "FileError", "message": "cannot open ' \
  "$work/bin/pictora" --self-test
printf '{"platforms": ' >"$work/bin/image_templates.json"
check_failure "damaged templates" '{"ok": false, "error_type": "JsonError", "message": ' \
  "$work/bin/pictora" --self-test

# A missing or wrong model is reported, never downloaded: no host is looked up, no internet
# socket opened, nothing written into the models folder.
offline=(env LD_PRELOAD="$no_network" PICTORA_NETWORK_MARK="$work/network")
missing='{"ok": false, "error_type": "ModelError", "message": "No verified segmentation model in the models folder."}'
mkdir -p "$work/empty-models"
check_failure "no model in the models folder" "$missing" \
  "${offline[@]}" PICTORA_SMOKE_MODEL_DIR="$work/empty-models" "$pictora" --self-test
expect "models folder left empty" "" "$(ls -A "$work/empty-models")"
printf 'not the model' >"$work/models/u2netp.onnx"
check_failure "model of the wrong digest" "$missing" \
  "${offline[@]}" PICTORA_SMOKE_MODEL_DIR="$work/models" "$fixture_exe" --self-test
expect "wrong model left as it was" "u2netp.onnx:not the model" \
  "$(cd "$work/models" && for f in *; do printf '%s:%s' "$f" "$(cat "$f")"; done)"
expect "no network reached" "" "$(cat "$work/network" 2>/dev/null)"

# Without the report variable a failure writes nothing and still exits 1.
out=$("${no_keyring[@]}" "$pictora" --self-test 2>/dev/null)
expect "failure without a report file: exit status" 1 $?
expect "failure without a report file: nothing printed" "" "$out"

# 5. What is left behind: nothing, in the keyring neither.
expect "no pictora-smoke- folder left" 0 "$(leftovers)"
expect "keyring as it was" "$keyring_before" "$("$vault_tool" items)"
expect "seller's data folder untouched" "$seller_before" "$(find "$LOCALAPPDATA" -printf '%p %s %T@\n' | sort)"

# 6. A look-alike switch starts the workbench instead (which then runs until it is stopped).
timeout 5 "$pictora" --self-test=1 >/dev/null 2>&1
expect "look-alike switch starts the workbench" 124 $?

echo "$((failures == 0 ? 1 : 0)) passed, $failures failed"
[ "$failures" -eq 0 ]
