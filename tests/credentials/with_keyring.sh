#!/usr/bin/env bash
# Runs a command beside a throwaway gnome-keyring, unlocked with a throwaway password, in the
# current D-Bus session (start this under dbus-run-session). Nothing touches the real keyrings.
set -euo pipefail
scratch=$(mktemp -d "${TMPDIR:-/tmp}/pictora-keyring-XXXXXX")
trap 'rm -rf "$scratch"' EXIT
export XDG_DATA_HOME="$scratch/data" XDG_RUNTIME_DIR="$scratch/run"
mkdir -p "$XDG_DATA_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
eval "$(printf 'throwaway-test-password' | gnome-keyring-daemon --unlock --components=secrets --daemonize 2>/dev/null)"
"$@"
