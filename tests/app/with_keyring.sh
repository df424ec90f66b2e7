#!/bin/sh
# Runs a command with GNOME Keyring's Secret Service unlocked, inside the
# session bus that dbus-run-session made; the keyring lives in a temporary
# home, so the tester's own keyring is never touched.
set -eu
home=$(mktemp -d)
export HOME="$home" XDG_DATA_HOME="$home/.local/share" XDG_RUNTIME_DIR="$home/run"
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
keyring=$(printf 'test-keyring' | gnome-keyring-daemon --unlock --components=secrets)
eval "$keyring"
status=0
"$@" || status=$?
if [ -n "${GNOME_KEYRING_PID:-}" ]; then
  kill "$GNOME_KEYRING_PID" 2>/dev/null || true
fi
rm -rf "$home"
exit "$status"
