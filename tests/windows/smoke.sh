#!/usr/bin/env bash
# The Windows programs themselves (build/windows/dist, from scripts/build-windows) under Wine,
# in a throwaway prefix, against the Linux build's programs (build/ci): the smoke render and a
# bilingual one (the same 22 entries, each picture within a small difference: the image
# libraries' versions differ), screening and validation (the same answers), the self-test with
# inference and a cutout with the fixture model, Chinese folders and user name, the installer.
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
# Without Wine's menu builder: it would turn the installer's Start-menu entry into menus, links
# and icons in this machine's own home folder, which no uninstaller removes.
export WINEPREFIX="$work/prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d" LC_ALL=C.UTF-8
# What the host's desktop holds that a Wine run could add to: compared after the uninstall.
data_home=${XDG_DATA_HOME:-$HOME/.local/share}
host_desktop=("$data_home/applications" "$data_home/icons" "$data_home/desktop-directories" "$data_home/mime"
  "${XDG_CONFIG_HOME:-$HOME/.config}/menus")
# On a fresh machine none of these folders exists yet: no files, not a failure.
host_files() { find "${host_desktop[@]}" 2>/dev/null | sort || true; }
host_before=$(host_files)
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

# The self-test, offline, with its window built but never shown; then the opaque check and a
# cutout with the tests' fixture model (test-only programs: the shipped digest is another
# model's), the cutout the Linux build's pixel for pixel.
# self_test EXE WHAT_THE_REPORT_HOLDS [VARIABLE=VALUE...]
self_test() {
  local exe=$1 holds=$2 report
  shift 2
  # A window is made (never shown): Wine needs a display for it.
  # Qt's GDI font engine crashes under Wine reading the face names Wine gives it (in
  # QWindowsFontEngine::getCMap); DirectWrite draws the same window.
  local rc=0
  report=$(env "$@" timeout 180 xvfb-run -a "$wine" "$exe" --self-test -platform windows:fontengine=directwrite \
    2>"$work/self-test.err" | unix_text
    exit "${PIPESTATUS[0]}") || rc=$?
  [ "$rc" = 0 ] || fail "the self-test of $(basename "$exe") failed ($rc$([ "$rc" = 124 ] && echo ', timed out')): $report $(cat "$work/self-test.err")"
  case "$report" in
  *'"ok": true'*"$holds"*) echo "windows smoke: self-test of $(basename "$exe"): $report" ;;
  *) fail "the self-test of $(basename "$exe") said: $report $(cat "$work/self-test.err")" ;;
  esac
}
self_test "$dist/pictora.exe" '"inference_imports": true'
# Its scratch folder goes with everything in it, the window's log file too.
temp=$("$wine" winepath -u "$(win cmd /c echo %TEMP% | unix_text)" 2>/dev/null)
left=$(find "$temp" -maxdepth 1 -name 'pictora-smoke-*' 2>/dev/null)
[ -z "$left" ] || fail "the self-test left $(find "$left" | head -5 | tr '\n' ' ')"
mkdir -p "$work/models"
cp "$root/tests/fixtures/models/saliency.onnx" "$work/models/u2netp.onnx"
# Beside the shipped files they need, in a copy of the dist folder: never in it.
cp -al "$dist" "$work/dist-test" 2>/dev/null || cp -r "$dist" "$work/dist-test"
cp "$root/build/windows/app/bin/pictora-fixture-self-test.exe" "$root/build/windows/app/bin/pictora-fixture-cutout.exe" \
  "$work/dist-test/"
self_test "$work/dist-test/pictora-fixture-self-test.exe" '"opaque_segmentation": true' \
  PICTORA_SMOKE_MODEL_DIR="$work/models"
/usr/bin/python3 - "$work/opaque.png" <<'PY'
import sys
from PIL import Image, ImageDraw
photo = Image.new("RGB", (300, 300), "white")
ImageDraw.Draw(photo).rectangle((90, 20, 209, 279), fill=(20, 60, 200))
photo.save(sys.argv[1])
PY
"$linux_bin/pictora_fixture_cutout" "$work/opaque.png" "$work/linux-cutout.png" "$work/models" ||
  fail "the Linux cutout failed"
# Its runtime says on standard error that Wine has no DXGI: shown only when the cutout fails.
win "$work/dist-test/pictora-fixture-cutout.exe" "$work/opaque.png" "$work/windows-cutout.png" "$work/models" \
  2>"$work/cutout.err" || { cat "$work/cutout.err" >&2; fail "the Windows cutout failed"; }
/usr/bin/python3 - "$work/linux-cutout.png" "$work/windows-cutout.png" <<'PY' || fail "the Windows cutout differs from the Linux one"
import sys
from PIL import Image
a, b = (Image.open(p).convert("RGBA") for p in sys.argv[1:3])
if a.size != b.size or a.tobytes() != b.tobytes():
    sys.exit(f"windows smoke: cutout {b.size} differs from Linux's {a.size}")
print(f"windows smoke: the fixture model's cutout ({a.size[0]} x {a.size[1]}): the same pixels as Linux's")
PY

# Without the Visual C++ runtime ONNX Runtime imports, the seller is told which one to install.
rc=0
WINEDLLOVERRIDES="$WINEDLLOVERRIDES;vcruntime140_1=d" win "$work/dist-test/pictora-fixture-cutout.exe" "$work/opaque.png" \
  "$work/no-runtime.png" "$work/models" 2>"$work/cutout.err" || rc=$?
[ "$rc" = 1 ] && grep -q 'Visual C++ Redistributable (x64), 14.40 or later' "$work/cutout.err" ||
  fail "without the Visual C++ runtime the cutout said ($rc): $(cat "$work/cutout.err")"
echo "windows smoke: without the Visual C++ runtime: $(grep -o 'Cutting out needs[^.]*' "$work/cutout.err")"

# A seller whose folders are named in Chinese: the photo, the brief, the output and models
# folders reach the programs as UTF-8 and are never read in the narrow code page (which makes
# other folders of mangled names).
zh="$work/资料"
mkdir -p "$zh/模型"
cp "$work/photo.png" "$zh/照片.png"
cp "$work/opaque.png" "$zh/不透明照片.png"
cp "$work/smoke.json" "$zh/简介.json"
cp "$work/models/u2netp.onnx" "$zh/模型/u2netp.onnx"
IMAGE_FONT="Z:$font" win "$dist/pictora-cli.exe" render "$zh/照片.png" --brief "$zh/简介.json" --background-color '#ffffff' \
  --background-size 512x512 --model-name offline-smoke --model-dir "$zh/模型" --out "$zh/输出" >"$work/zh.json" \
  2>"$work/zh.err" || { cat "$work/zh.err" >&2; fail "the render in Chinese folders failed"; }
/usr/bin/python3 "$root/tests/windows/compare_packs.py" "$work/linux-smoke" "$zh/输出" "Chinese folders" ||
  fail "the pack rendered in Chinese folders differs"
win "$work/dist-test/pictora-fixture-cutout.exe" "$zh/不透明照片.png" "$zh/输出/抠图.png" "$zh/模型" \
  2>"$work/cutout.err" || { cat "$work/cutout.err" >&2; fail "the cutout in Chinese folders failed"; }
cmp -s <(/usr/bin/python3 -c 'import sys; from PIL import Image; sys.stdout.buffer.write(Image.open(sys.argv[1]).convert("RGBA").tobytes())' "$zh/输出/抠图.png") \
  <(/usr/bin/python3 -c 'import sys; from PIL import Image; sys.stdout.buffer.write(Image.open(sys.argv[1]).convert("RGBA").tobytes())' "$work/linux-cutout.png") ||
  fail "the cutout in Chinese folders differs from the Linux one"
made=$(cd "$zh" && find . -mindepth 1 -maxdepth 1 | sort | tr '\n' ' ')
[ "$made" = "./不透明照片.png ./模型 ./照片.png ./简介.json ./输出 " ] || fail "the Chinese folders now hold: $made"
echo "windows smoke: Chinese folders: the pack, and the cutout with the models folder, as on Linux"

# The window, started by a seller whose user name is Chinese, in a prefix of its own: it stays
# up, and its data and default output folders are under that name, never a mangled one.
zh_prefix="$work/prefix-zh"
WINEPREFIX="$zh_prefix" USER=张伟 USERNAME=张伟 timeout 300 "$wine" wineboot --init >/dev/null 2>&1 ||
  fail "Wine cannot start a prefix for a Chinese user name"
rc=0
WINEPREFIX="$zh_prefix" USER=张伟 USERNAME=张伟 timeout 30 xvfb-run -a "$wine" "$dist/pictora.exe" \
  -platform windows:fontengine=directwrite >/dev/null 2>"$work/zh-window.err" || rc=$?
[ "$rc" = 124 ] || fail "the window of a Chinese user name ended ($rc) before it was closed: $(tail -5 "$work/zh-window.err")"
WINEPREFIX="$zh_prefix" /usr/lib/wine/wineserver -k >/dev/null 2>&1 || true
users=$(cd "$zh_prefix/drive_c/users" && find . -mindepth 1 -maxdepth 1 | sort | tr '\n' ' ')
[ "$users" = "./Public ./张伟 " ] || fail "the prefix's users folder holds: $users"
[ -d "$zh_prefix/drive_c/users/张伟/AppData/Local/Velmora/Pictora" ] ||
  fail "no data folder under the Chinese user name: $(find "$zh_prefix/drive_c/users" -path '*Velmora*' -maxdepth 6 | head -3)"
# UTF-8 read as Latin-1: "张伟" becomes "å¼ ä¼".
mangled=$(/usr/bin/python3 -c 'import os, re, sys
for top, dirs, files in os.walk(sys.argv[1]):
    for name in dirs + files:
        if re.search("[\u00c0-\u00ff]", name): print(os.path.join(top, name))' "$zh_prefix/drive_c" | head -3)
[ -z "$mangled" ] || fail "folders of mangled names: $mangled"
echo "windows smoke: the window of a Chinese user name started, its folders under that name"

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
# The installed window as a seller's desktop shows it (an X server with a window manager), at
# both window sizes, with the system in English and then in Chinese: pictures to look at, in
# build/windows/screenshots.
shots="$root/build/windows/screenshots"
rm -rf "$shots" && mkdir -p "$shots"
for lang in en zh; do
  [ "$lang" = zh ] && win reg add 'HKCU\Control Panel\International' /v LocaleName /t REG_SZ /d zh-CN /f >/dev/null
  for size in 1060x820 820x680; do
    bash "$root/tests/support/with_window_manager.sh" bash "$root/tests/windows/shoot.sh" "$installed/pictora.exe" \
      "$size" "$shots/$size-$lang.png" 2>"$work/shoot.err" || fail "no picture of the installed window: $(cat "$work/shoot.err")"
  done
done
win reg add 'HKCU\Control Panel\International' /v LocaleName /t REG_SZ /d en-US /f >/dev/null
echo "windows smoke: the installed window at both sizes in English and Chinese: $(cd "$shots" && ls | tr '\n' ' ')"
# The uninstaller copies itself away and waits for nothing: its copy is given time to finish.
win "$installed/uninstall.exe" /S
for _ in $(seq 30); do [ -e "$installed" ] || break; sleep 1; done
[ ! -e "$installed" ] && [ ! -e "$menu" ] || fail "the uninstaller left $(find "$installed" "$menu" 2>/dev/null | head -3)"
! win reg query 'HKCU\Software\Velmora' >/dev/null 2>&1 || fail "the uninstaller left HKCU\\Software\\Velmora"
host_added=$(comm -13 <(printf '%s\n' "$host_before") <(host_files))
[ -z "$host_added" ] || fail "the Wine runs left on this machine: $(head -3 <<<"$host_added")"
echo "windows smoke: uninstalled without a trace"
echo "windows smoke: passed"
