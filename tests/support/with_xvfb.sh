#!/usr/bin/env bash
# Runs a command with a virtual X server of its own, as `xvfb-run -a` does:
#
#   with_xvfb.sh [-s "XVFB ARGUMENTS"] COMMAND [ARGUMENT...]
#
# The command gets DISPLAY and an XAUTHORITY with the server's cookie, and
# its exit code is answered; the server ends with it.
#
# The server takes its display number itself (`Xvfb -displayfd`): the first
# one whose sockets it can bind. xvfb-run picks a number by the lock files
# in /tmp and starts over when the server fails, ten times; but the abstract
# socket @/tmp/.X11-unix/X<n> belongs to the network namespace, not to
# /tmp, so a chroot or a container with a /tmp of its own on a shared
# network meets other X servers' numbers that its lock files do not show,
# and a busy machine may have more than ten of them.
set -euo pipefail
args=()
if [ "${1:-}" = "-s" ]; then
  [ "$#" -ge 2 ] || { echo "usage: with_xvfb.sh [-s \"XVFB ARGUMENTS\"] COMMAND [ARGUMENT...]" >&2; exit 2; }
  read -r -a args <<<"$2"
  shift 2
fi
[ "$#" -gt 0 ] || { echo "usage: with_xvfb.sh [-s \"XVFB ARGUMENTS\"] COMMAND [ARGUMENT...]" >&2; exit 2; }

dir="$(mktemp -d "${TMPDIR:-/tmp}/with-xvfb.XXXXXX")"
server=""
stop() {
  if [ -n "$server" ]; then
    kill "$server" 2>/dev/null || true
    wait "$server" 2>/dev/null || true
  fi
  rm -rf "$dir"
}
trap stop EXIT

# The server reads the cookie at start, whatever display its entry names;
# clients look theirs up by the display's number, added once it is known.
auth="$dir/Xauthority"
cookie="$(mcookie)"
: >"$auth"
xauth -q -f "$auth" add :65535 . "$cookie"
mkfifo "$dir/display"
Xvfb -displayfd 3 -nolisten tcp "${args[@]}" -auth "$auth" 3>"$dir/display" 2>"$dir/xvfb.log" &
server=$!
number=""
read -r number <"$dir/display" || true
if ! [[ "$number" =~ ^[0-9]+$ ]]; then
  echo "with_xvfb.sh: Xvfb did not start:" >&2
  cat "$dir/xvfb.log" >&2
  exit 1
fi
xauth -q -f "$auth" add ":$number" . "$cookie"
[ "$number" = 65535 ] || xauth -q -f "$auth" remove :65535

status=0
DISPLAY=":$number" XAUTHORITY="$auth" "$@" || status=$?
exit "$status"
