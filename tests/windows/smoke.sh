#!/usr/bin/env bash
# The Windows programs themselves (build/windows/dist, from scripts/build-windows) under Wine,
# in a throwaway prefix, against the Linux build's programs (build/ci): the smoke render and a
# bilingual one (the same 22 entries, each picture within a small difference: the image
# libraries' versions differ), screening and validation (the same answers), and the self-test.
#   bash tests/windows/smoke.sh [LINUX_BIN]
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$PWD
linux_bin=${1:-$root/build/ci/bin}
dist=$root/build/windows/dist
source "$root/scripts/common.sh"
cache="$(pictora_cache)/windows"
wine=/usr/lib/wine/wine64
fail() {
  echo "windows smoke: $*" >&2
  exit 1
}
[ -x "$linux_bin/pictora-cli" ] || fail "no Linux build in $linux_bin"
[ -f "$dist/pictora-cli.exe" ] || fail "no Windows build in $dist (bash scripts/build-windows)"

work=$(mktemp -d)
trap '/usr/lib/wine/wineserver -k >/dev/null 2>&1 || true; rm -rf "$work"' EXIT
export WINEPREFIX="$work/prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" LC_ALL=C.UTF-8
# Wine 8.0 lacks bcryptprimitives.dll, which the image library imports: a stand-in on the
# search path of the test run only (it is never in the dist folder).
export WINEPATH="$cache/wine-stubs"
timeout 300 "$wine" wineboot --init >/dev/null 2>&1 || fail "Wine cannot start ($wine wineboot failed)"
win() { timeout "${WIN_TIMEOUT:-300}" "$wine" "$@"; }
# What a Windows program printed, with its line ends as Linux's.
unix_text() { tr -d '\r'; }

# Inputs: the smoke bench's (the self-test's sample, brief and white 512 × 512 background), and
# the same photo with a bilingual brief.
source "$root/tests/support/smoke_input.sh"
smoke_input "$work"
mv "$work/brief.json" "$work/smoke.json"
cat >"$work/bilingual.json" <<'JSON'
{"title": "Insulated travel bottle 保温旅行水壶", "features": "Keeps drinks hot for 12 hours\n12 小时保温\nLeak-proof lid 防漏杯盖",
 "dimensions": "Height 24 cm, 500 ml / 高 24 厘米，500 毫升", "style": "studio",
 "platforms": ["amazon", "temu", "tiktok", "independent_store"]}
JSON

# The same caption face on both sides, so that the comparison is of the renderers alone.
font=/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc
[ -f "$font" ] || font=/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf
for brief in smoke bilingual; do
  args=(render "$work/photo.png" --brief "$work/$brief.json" --background-color '#ffffff'
    --background-size 512x512 --model-name offline-smoke)
  IMAGE_FONT=$font "$linux_bin/pictora-cli" "${args[@]}" --out "$work/linux-$brief" >"$work/linux-$brief.json" ||
    fail "the Linux render of $brief failed"
  IMAGE_FONT="Z:$font" win "$dist/pictora-cli.exe" "${args[@]}" --out "$work/windows-$brief" \
    >"$work/windows-$brief.json" 2>"$work/windows-$brief.err" ||
    { cat "$work/windows-$brief.err" >&2; fail "the Windows render of $brief failed"; }
  /usr/bin/python3 "$root/tests/windows/compare_packs.py" "$work/linux-$brief" "$work/windows-$brief" "$brief" ||
    fail "the Windows pack of $brief differs"
done

# Screening and validation: byte for byte the Linux answers.
printf '%s\n' "100% cure, FDA approved" >"$work/claims.txt"
printf '%s\n' "最好的保温杯，第一品牌" >"$work/claims-zh.txt"
cat >"$work/confirmed.json" <<'JSON'
{"title": "Travel bottle", "features": "Blue finish", "dimensions": "Height 24 cm", "style": "studio",
 "platforms": ["amazon"], "facts_confirmed": true, "rights_confirmed": true}
JSON
cat >"$work/no-title.json" <<'JSON'
{"title": "", "features": "Blue finish", "style": "studio", "platforms": ["amazon"], "facts_confirmed": true,
 "rights_confirmed": true}
JSON
printf 'not a picture' >"$work/broken.png"
same() {
  local what=$1
  shift
  local linux windows linux_rc=0 windows_rc=0
  linux=$("$linux_bin/pictora-cli" "$@" 2>&1) || linux_rc=$?
  windows=$(win "$dist/pictora-cli.exe" "$@" 2>&1 | unix_text; exit "${PIPESTATUS[0]}") || windows_rc=$?
  [ "$linux" = "$windows" ] && [ "$linux_rc" = "$windows_rc" ] ||
    fail "$what: Linux said ($linux_rc) '$linux', Windows ($windows_rc) '$windows'"
  echo "windows smoke: $what: the same answer (exit $linux_rc)"
}
same "screen" screen --file "$work/claims.txt" --platform amazon
same "screen in Chinese" screen --file "$work/claims-zh.txt"
same "screen report" screen --file "$work/claims.txt" --markdown SKU-1
same "validate" validate --brief "$work/confirmed.json" "$work/photo.png"
same "validate unconfirmed facts" validate --brief "$work/smoke.json" "$work/photo.png"
same "validate without a title" validate --brief "$work/no-title.json" "$work/photo.png"
same "validate a broken photo" validate --brief "$work/confirmed.json" "$work/broken.png"

# The self-test, offline, with its window built but never shown. Under Wine 8.0, ONNX Runtime's
# start never returns (a file lock Wine does not finish): when the shipped program's self-test
# hangs so, the same checks without the inference runtime's run from a test-only program.
self_test() {
  local exe=$1 report
  # A window is made (never shown): Wine needs a display for it.
  # Qt's GDI font engine crashes under Wine reading the face names Wine gives it (in
  # QWindowsFontEngine::getCMap); DirectWrite draws the same window.
  report=$(timeout "${2:-180}" xvfb-run -a "$wine" "$exe" --self-test -platform windows:fontengine=directwrite \
    2>"$work/self-test.err" | unix_text
    exit "${PIPESTATUS[0]}") || return $?
  case "$report" in
  *'"ok": true'*) echo "windows smoke: self-test of $(basename "$exe"): $report" ;;
  *) fail "the self-test said: $report $(cat "$work/self-test.err")" ;;
  esac
}
rc=0
self_test "$dist/pictora.exe" 60 || rc=$?
if [ "$rc" = 124 ]; then
  echo "windows smoke: pictora.exe --self-test hangs under Wine at ONNX Runtime's start (a Wine limitation); the other checks:"
  cp -al "$dist" "$work/dist-test" 2>/dev/null || cp -r "$dist" "$work/dist-test"
  cp "$root/build/windows/app/bin/pictora-self-test-without-inference.exe" "$work/dist-test/"
  self_test "$work/dist-test/pictora-self-test-without-inference.exe" || fail "the self-test without inference failed"
elif [ "$rc" != 0 ]; then
  fail "the self-test failed: $(cat "$work/self-test.err")"
fi

# The installer, silently, for this user: the program, its menu entry and its uninstaller; the
# uninstaller then leaves nothing of it behind.
installer=$(ls "$root"/build/windows/pictora-*-win64.exe 2>/dev/null | head -1)
[ -n "$installer" ] || fail "no installer in build/windows (bash scripts/build-windows)"
win "$installer" /S || fail "the installer failed"
local_app=$(win cmd /c echo %LOCALAPPDATA% | unix_text)
installed=$("$wine" winepath -u "$local_app\\Programs\\Pictora" 2>/dev/null)
[ -f "$installed/pictora.exe" ] && [ -f "$installed/uninstall.exe" ] && [ -f "$installed/plugins/platforms/qwindows.dll" ] ||
  fail "the installer did not put the program in $installed"
menu=$("$wine" winepath -u "$(win cmd /c echo %APPDATA% | unix_text)\\Microsoft\\Windows\\Start Menu\\Programs\\Pictora.lnk")
[ -f "$menu" ] || fail "the installer made no Start-menu entry"
echo "windows smoke: installed: $(find "$installed" -type f | wc -l) files, version $(win "$installed/pictora-cli.exe" --version | unix_text)"
# The uninstaller copies itself away and waits for nothing: its copy is given time to finish.
win "$installed/uninstall.exe" /S
for _ in $(seq 30); do [ -e "$installed" ] || break; sleep 1; done
[ ! -e "$installed" ] && [ ! -e "$menu" ] || fail "the uninstaller left $(find "$installed" "$menu" 2>/dev/null | head -3)"
echo "windows smoke: uninstalled without a trace"
echo "windows smoke: passed"
