#!/usr/bin/env bash
# The Debian package as a seller gets it: unpacked into a throwaway root with dpkg -x, its
# programs run from there with a bare environment (nothing of the build on any path): the
# self-test, and a render of the self-test's sample. The menu entry and the AppStream file
# must validate without a remark.
set -euo pipefail
deb=$(realpath "$1")
here=$(cd "$(dirname "$0")" && pwd)
root=$(mktemp -d "${TMPDIR:-/tmp}/pictora-package-XXXXXX")
trap 'rm -rf "$root"' EXIT
fail() { echo "package check: $*" >&2; exit 1; }

dpkg -x "$deb" "$root"
bin="$root/usr/bin"
for exe in pictora pictora-cli; do
  runpath=$(readelf -d "$bin/$exe" | sed -n 's/.*RUNPATH.*\[\(.*\)\]/\1/p')
  [ "$runpath" = '$ORIGIN/../lib/pictora' ] || fail "$exe has run path '$runpath'"
  ! ldd "$bin/$exe" | grep -q 'not found' || fail "$exe lacks a library: $(ldd "$bin/$exe" | grep 'not found')"
done
[ -f "$root/usr/lib/pictora/libonnxruntime.so.1" ] || fail "ONNX Runtime is not in lib/pictora"
pictures="$root/usr/lib/pictora/pictora-cli-pictures.so"
[ -f "$pictures" ] || fail "the command line's picture commands are not in lib/pictora"
[ "$(readelf -d "$pictures" | sed -n 's/.*RUNPATH.*\[\(.*\)\]/\1/p')" = '$ORIGIN' ] || fail "the picture commands' run path"
! ldd "$pictures" | grep -q 'not found' || fail "the picture commands lack a library"
# Built with Debian's hardening: stack protector, fortified calls, read-only relocations bound
# at start (position independence and a non-executable stack are the toolchain's defaults).
for object in "$bin/pictora" "$bin/pictora-cli" "$pictures"; do
  name=$(basename "$object")
  symbols=$(readelf --dyn-syms -W "$object")
  grep -q ' __stack_chk_fail' <<<"$symbols" || fail "$name lacks the stack protector"
  grep -qE ' __[a-z0-9_]+_chk(@| )' <<<"$symbols" || fail "$name has no fortified calls"
  readelf -lW "$object" | grep -q GNU_RELRO || fail "$name lacks read-only relocations"
  readelf -d "$object" | grep -qE 'BIND_NOW|FLAGS_1.*NOW' || fail "$name is not bound at start"
  if readelf -lW "$object" | grep GNU_STACK | grep -q RWE; then fail "$name has an executable stack"; fi
done
[ -s "$root/usr/share/doc/pictora/copyright" ] || fail "no copyright file"
grep -q '^License: Expat' "$root/usr/share/doc/pictora/copyright" || fail "the copyright file lacks ONNX Runtime's licence"
# Without an opener the window can only show paths and addresses for copying.
dpkg-deb -f "$deb" Recommends | grep -q 'xdg-utils' || fail "the package does not recommend xdg-utils"

desktop-file-validate "$root/usr/share/applications/com.velmora.pictora.desktop" || fail "desktop entry"
appstream=$(appstreamcli validate --no-net "$root/usr/share/metainfo/com.velmora.pictora.metainfo.xml" 2>&1) ||
  fail "AppStream file: $appstream"
[ "$(echo "$appstream" | grep -cv '^$')" = 1 ] || fail "AppStream file: $appstream"

# Run where the build is not, with only the system's paths.
work="$root/work"
mkdir -p "$work/home"
cd "$work"
bare=(env -i "HOME=$work/home" "PATH=/usr/bin:/bin" "LANG=C.UTF-8" "TMPDIR=$work")

report=$("${bare[@]}" dbus-run-session -- bash "$here/../credentials/with_keyring.sh" "$bin/pictora" --self-test 2>/dev/null)
echo "$report" | grep -q '"ok": true' || fail "self-test: $report"
echo "$report" | grep -q '"inference_imports": true' || fail "self-test could not load ONNX Runtime: $report"

source "$here/../support/smoke_input.sh"
smoke_input "$work"
"${bare[@]}" "$bin/pictora-cli" render "$work/photo.png" --brief "$work/brief.json" --out "$work/pack" \
  --background-color '#ffffff' --background-size 512x512 --model-name offline-smoke >"$work/entries.json" ||
  fail "render failed"
entries=$(grep -c '"name"' "$work/entries.json")
[ "$entries" = 22 ] || fail "render listed $entries entries, not 22"
[ -s "$work/pack/product-image-pack.zip" ] || fail "render wrote no ZIP"
echo "package check: $(basename "$deb") installs and runs (self-test ok, 22 pack entries)"
