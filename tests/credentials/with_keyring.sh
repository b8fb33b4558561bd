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
# The daemon claims its bus name a moment after it forks. A command that asks for the secrets
# service before that makes the bus start a second, locked daemon, and saving then fails.
for _ in $(seq 100); do
  dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q 'boolean true' && break
  sleep 0.05
done
"$@"
