#!/usr/bin/env bash
# Starts a Windows program of the workbench under Wine at a window size and saves a PNG of its
# window once it is drawn. Runs inside tests/support/with_window_manager.sh (an X server with a
# window manager); WINEPREFIX and the like come from the caller.
#   bash tests/windows/shoot.sh EXE WIDTHxHEIGHT OUT.png
set -euo pipefail
exe=$1 size=$2 out=$3
wine=/usr/lib/wine/wine64
title="Velmora Pictora"
program=""
trap '[ -z "$program" ] || kill "$program" 2>/dev/null || true; /usr/lib/wine/wineserver -k >/dev/null 2>&1 || true' EXIT

# The id of the program's window once one is mapped, within about a minute and a half.
window_of_program() {
  local window
  for _ in $(seq 360); do
    window=$(xwininfo -root -tree 2>/dev/null | awk -v t="\"$title" 'index($0, t) && !found { print $1; found = 1 }')
    [ -n "$window" ] && { echo "$window"; return 0; }
    kill -0 "$program" 2>/dev/null || { echo "shoot: $(basename "$exe") ended before its window showed" >&2; exit 1; }
    sleep 0.25
  done
  return 1
}

# The first program of a prefix to open a window under Wine shows none (notepad neither): a
# start that shows nothing is ended and made again.
window=""
for _ in 1 2 3; do
  # Qt's GDI font engine crashes under Wine on the host's colour emoji face (Noto Color Emoji,
  # reading its tables for a character map); DirectWrite draws the same window. The geometry
  # option sizes the first window as a seller's saved size would.
  "$wine" "$exe" -platform windows:fontengine=directwrite -qwindowgeometry "$size+20+20" >/dev/null 2>&1 &
  program=$!
  window=$(window_of_program) && break
  kill "$program" 2>/dev/null || true
  /usr/lib/wine/wineserver -k >/dev/null 2>&1 || true
  program=""
done
if [ -z "$window" ]; then
  echo "shoot: no window titled \"$title\" in three starts; the windows shown:" >&2
  xwininfo -root -tree 2>/dev/null | grep -o '"[^"]*": ("[^"]*"' | sort -u | head -20 >&2
  exit 1
fi
sleep 4  # its first paint, and the fonts it loads for it

xwd -silent -id "$window" >"$out.xwd"
/usr/bin/python3 "$(dirname "$0")/xwd_to_png.py" "$out.xwd" "$out"
rm -f "$out.xwd"
