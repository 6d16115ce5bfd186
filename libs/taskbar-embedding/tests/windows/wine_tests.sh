#!/usr/bin/env bash
# Builds the Windows module of taskbar-embedding with mingw-w64 and runs its
# tests under Wine, inside Wine's "shell" desktop (which has a taskbar) on a
# virtual X server. CTest calls it in three steps, all in one folder DIR:
#   wine_tests.sh build DIR    cross build into DIR/build
#   wine_tests.sh prefix DIR   the Wine prefix DIR/wineprefix, made once
#   wine_tests.sh run DIR      the tests at 96 DPI, then the layout at 144
# Every wait has a bound, so a hang fails the step instead of stalling it.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
step="${1:?step: build, prefix or run}"
dir="${2:?folder}"
mkdir -p "$dir"
dir="$(cd "$dir" && pwd)"

export WINEPREFIX="$dir/wineprefix"
export WINEDEBUG=-all
# No Mono or Gecko installer dialogs while the prefix is made.
export WINEDLLOVERRIDES="mscoree,mshtml="

exe="$dir/build/trelmon_windows_tests.exe"
stamp="$WINEPREFIX/.trelmon-prefix-ready"

# The processes the desktop step started (Wine's and the Unix programs the
# tests start through it, such as xdotool), found by their environment.
run_processes() {
  [ -n "${test_folder:-}" ] || return 0
  grep -lzxF "TRELMON_TEST_FOLDER_UNIX=$test_folder" /proc/[0-9]*/environ 2>/dev/null | cut -d/ -f3 || true
}

# Those, and every Wine process of this prefix (the server, the desktop's
# explorer), with their threads' states: what a stuck run was waiting on.
describe_processes() {
  local pid
  {
    run_processes
    for pid in $(grep -lzxF "WINEPREFIX=$WINEPREFIX" /proc/[0-9]*/environ 2>/dev/null | cut -d/ -f3); do
      case "$(readlink "/proc/$pid/exe" 2>/dev/null)" in */wine*) echo "$pid" ;; esac
    done
  } | sort -un | while read -r pid; do
    [ -r "/proc/$pid/cmdline" ] || continue
    echo "$pid: $(tr '\0' ' ' <"/proc/$pid/cmdline")"
    ps -L -o tid=,stat=,wchan:32= -p "$pid" 2>/dev/null | sed 's/^/    /' || true
  done
}

# Ends every Wine process of this prefix (and only those) and what the tests
# started through Wine, then removes the server's folder in the temporary
# folder (Debian's Wine names it in the prefix's "wineserver" file and makes
# it anew when it is missing).
stop_wine() {
  [ -d "$WINEPREFIX" ] || return 0
  timeout 20 wineserver -k >/dev/null 2>&1 || true
  timeout 20 wineserver -w >/dev/null 2>&1 || true
  local pid
  for pid in $(run_processes); do kill -KILL "$pid" 2>/dev/null || true; done
  local name
  name="$(cat "$WINEPREFIX/wineserver" 2>/dev/null)" || true
  if [[ "$name" =~ ^wine-[A-Za-z0-9]{6}$ ]]; then rm -rf "${TMPDIR:-/tmp}/$name"; fi
}

case "$step" in
build)
  generator=()
  [ -f "$dir/build/CMakeCache.txt" ] || { command -v ninja >/dev/null && generator=(-G Ninja); }
  cmake -S "$here" -B "$dir/build" "${generator[@]}" -DCMAKE_TOOLCHAIN_FILE="$here/mingw-w64-x86_64.cmake"
  jobs=$(($(nproc) / 2))
  [ "$jobs" -ge 2 ] || jobs=2
  cmake --build "$dir/build" --parallel "$jobs"
  ;;

prefix)
  wine_version="$(wine --version)"
  if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$wine_version" ]; then
    echo "Wine prefix ready: $WINEPREFIX"
    exit 0
  fi
  rm -rf "$WINEPREFIX"
  trap stop_wine EXIT
  # Programs take the "shell" desktop (with a taskbar) by default, and a
  # crash ends the program instead of waiting for a dialog nobody closes.
  cat >"$dir/shell-desktop.reg" <<'REG'
REGEDIT4

[HKEY_CURRENT_USER\Software\Wine\Explorer]
"Desktop"="shell"

[HKEY_CURRENT_USER\Software\Wine\Explorer\Desktops]
"shell"="1280x800"

[HKEY_CURRENT_USER\Software\Wine\WineDbg]
"ShowCrashDialog"=dword:00000000
REG
  env -u DISPLAY timeout 180 wineboot -i
  env -u DISPLAY timeout 60 wine regedit /S "$(env -u DISPLAY timeout 60 winepath -w "$dir/shell-desktop.reg")"
  timeout 60 wineserver -w
  echo "$wine_version" >"$stamp"
  echo "Wine prefix made: $WINEPREFIX"
  ;;

desktop)
  # Inside the virtual X server: set the DPI, start the tests in the
  # "shell" desktop and wait for their last line.
  log="${3:?log}"
  dpi="${4:?dpi}"
  bound="${5:?bound}"
  shift 5
  # The caller's temporary folder again (see run_at), which Wine's server
  # keeps its socket in.
  if [ -n "${TRELMON_TMPDIR+set}" ]; then
    if [ -n "$TRELMON_TMPDIR" ]; then export TMPDIR="$TRELMON_TMPDIR"; else unset TMPDIR; fi
  fi
  # The tests' own files (xdotool's exit statuses), under both names.
  test_folder="$dir/test-files"
  trap 'stop_wine; rm -rf "$test_folder"' EXIT
  rm -rf "$test_folder"
  mkdir -p "$test_folder"
  printf 'REGEDIT4\n\n[HKEY_CURRENT_USER\\Control Panel\\Desktop]\n"LogPixels"=dword:%08x\n' "$dpi" >"$dir/dpi.reg"
  # Every Wine command before the tests runs off the X server, and all of
  # them, with their server, have ended before the tests start. Any of them
  # starts an explorer of its own for the "shell" desktop: one that had the
  # X server would be the tests' desktop, made before the DPI was set, and
  # it closes a second after its last program ends, which on a busy
  # machine can fall just as the tests start.
  : >"$log"
  windows_path() {
    env -u DISPLAY timeout 60 winepath -w "$1" ||
      { echo "wine_tests.sh: no Windows path for $1 within 60 s" >>"$log"; exit 1; }
  }
  windows_exe="$(windows_path "$exe")"
  windows_test_folder="$(windows_path "$test_folder")"
  windows_dpi_reg="$(windows_path "$dir/dpi.reg")"
  env -u DISPLAY timeout 60 wine regedit /S "$windows_dpi_reg" ||
    { echo "wine_tests.sh: setting the DPI failed or did not end within 60 s" >>"$log"; exit 1; }
  # Normally a few seconds, while Wine's services end.
  timeout 60 wineserver -w || stop_wine
  # Only the desktop and what it starts have these (run_processes finds
  # them by the folder's).
  TRELMON_XDOTOOL="$(command -v xdotool)" TRELMON_TEST_FOLDER="$windows_test_folder" \
    TRELMON_TEST_FOLDER_UNIX="$test_folder" \
    wine explorer /desktop=shell,1280x800 "$windows_exe" --expect-dpi="$dpi" "$@" >>"$log" 2>&1 &
  desktop=$!
  # The desktop can outlive the program (and a crashed program writes no
  # last line): the program's last line, or a bound, ends the wait. The
  # program prints a line at each step and none of its own waits is longer
  # than 30 s, so a long silence means it is stuck outside them; the last
  # line in the log says where.
  started=$SECONDS
  quiet_since=$SECONDS
  size=0
  until grep -q "trelmon_windows_tests exit code:" "$log"; do
    now_size="$(stat -c %s "$log")"
    [ "$now_size" = "$size" ] || { size="$now_size"; quiet_since=$SECONDS; }
    stuck=""
    if [ $((SECONDS - quiet_since)) -ge 90 ]; then
      stuck="no output for 90 s"
    elif [ $((SECONDS - started)) -ge "$bound" ]; then
      stuck="no result within $bound s"
    fi
    if [ -n "$stuck" ]; then
      {
        echo "trelmon_windows_tests: $stuck; the last line above is the last step that finished"
        echo "processes of the run (threads: id, state, kernel wait):"
        describe_processes
        echo "pointer: $(timeout 10 xdotool getmouselocation 2>&1 || true)"
      } >>"$log"
      break
    fi
    sleep 0.2
  done
  stop_wine
  # Wine's stop ends the desktop's process too; one that outlives it is
  # ended here rather than waited for.
  for _ in $(seq 100); do kill -0 "$desktop" 2>/dev/null || break; sleep 0.2; done
  kill -KILL "$desktop" 2>/dev/null || true
  wait "$desktop" || true
  ;;

run)
  [ -x "$exe" ] || { echo "not built: $exe" >&2; exit 1; }
  [ -f "$stamp" ] || { echo "no Wine prefix: $WINEPREFIX" >&2; exit 1; }
  trap stop_wine EXIT
  status=0
  # DPI, then the bound on the program's run, then its arguments.
  run_at() {
    local dpi="$1"
    local bound="$2"
    shift 2
    local log="$dir/tests-$dpi-dpi.log"
    local started=$SECONDS
    # The program's bound, and time for the DPI, the paths and the stop.
    # The X server's files are kept in TMPDIR and left when this timeout
    # ends it: in DIR, not in the temporary folder.
    mkdir -p "$dir/xvfb-run"
    TRELMON_TMPDIR="${TMPDIR-}" TMPDIR="$dir/xvfb-run" timeout $((bound + 150)) \
      bash "$here/../../../../tests/support/with_xvfb.sh" -s "-screen 0 1280x800x24" \
      bash "$here/wine_tests.sh" desktop "$dir" "$log" "$dpi" "$bound" "$@" || true
    rm -rf "$dir/xvfb-run"
    echo "== at $dpi DPI ($((SECONDS - started)) s)"
    # The Windows program writes CRLF line ends.
    tr -d '\r' <"$log"
    grep -q "trelmon_windows_tests exit code: 0" "$log" || status=1
  }
  run_at 96 240
  # Scale 1.5: the layout only; the hooks do not depend on it.
  run_at 144 120 --gtest_filter='TaskbarDiscovery.*:TaskbarEmbedder.*'
  exit "$status"
  ;;

*)
  echo "unknown step: $step" >&2
  exit 2
  ;;
esac
