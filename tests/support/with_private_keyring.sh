#!/usr/bin/env bash
# Runs a command on a private D-Bus session with a gnome-keyring of its own,
# whose login keyring (the default collection, password in
# METERLO_TEST_KEYRING_PASSWORD) lives in a temporary XDG_DATA_HOME: for
# tests that lock and unlock the keyring, which the shared keyring of
# scripts/test must not see. No display: an unlock prompt cannot show, as
# when the user dismisses it. The folders go once the session's processes
# have ended.
#   with_private_keyring.sh COMMAND [ARGS...]
set -euo pipefail
[ "$#" -ge 1 ] || { echo "usage: with_private_keyring.sh COMMAND [ARGS...]" >&2; exit 2; }
home="$(mktemp -d "${TMPDIR:-/tmp}/meterlo-own-keyring.XXXXXX")"
session_processes() {
  grep -lzxF "XDG_RUNTIME_DIR=$home/runtime" /proc/[0-9]*/environ 2>/dev/null | cut -d/ -f3 || true
}
remove_home() {
  local tries=0
  while [ -n "$(session_processes)" ] && [ "$tries" -lt 300 ]; do
    sleep 0.1
    tries=$((tries + 1))
  done
  for pid in $(session_processes); do kill -KILL "$pid" 2>/dev/null || true; done
  rm -rf "$home"
}
trap remove_home EXIT
mkdir -m 700 "$home/data" "$home/runtime"
env -u DBUS_SESSION_BUS_ADDRESS -u GNOME_KEYRING_CONTROL -u DISPLAY -u WAYLAND_DISPLAY \
  XDG_DATA_HOME="$home/data" XDG_RUNTIME_DIR="$home/runtime" \
  METERLO_TEST_SECRET_SERVICE=own METERLO_TEST_KEYRING_PASSWORD=meterlo-own-keyring \
  dbus-run-session -- bash -c '
    set -euo pipefail
    printf "%s" "$METERLO_TEST_KEYRING_PASSWORD" | gnome-keyring-daemon --unlock --components=secrets >/dev/null
    "$@"
  ' with-private-keyring "$@"
