#!/usr/bin/env bash
# Runs a command on a virtual X server of its own with a window manager (openbox), on Qt's xcb
# platform: the window as a seller's desktop lays it out and maps it, which the offscreen
# platform does not show. Waits until the window manager has taken the screen.
#   bash tests/support/with_window_manager.sh COMMAND [ARGS...]
set -euo pipefail
exec xvfb-run -a -s "-screen 0 ${PICTORA_SCREEN:-1400x1000x24}" bash -c '
  openbox --sm-disable >/dev/null 2>&1 &
  for _ in $(seq 600); do  # a busy machine starts it slowly
    xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id" && break
    sleep 0.05
  done
  xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id" || { echo "no window manager" >&2; exit 1; }
  exec env QT_QPA_PLATFORM=xcb "$@"' bash "$@"
