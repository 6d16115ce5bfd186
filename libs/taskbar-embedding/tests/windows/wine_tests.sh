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

# Ends every Wine process of this prefix (and only those), then removes the
# server's folder in the temporary folder (Debian's Wine names it in the
# prefix's "wineserver" file and makes it anew when it is missing).
stop_wine() {
  [ -d "$WINEPREFIX" ] || return 0
  timeout 20 wineserver -k >/dev/null 2>&1 || true
  timeout 20 wineserver -w >/dev/null 2>&1 || true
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
  env -u DISPLAY timeout 60 wine regedit /S "$(winepath -w "$dir/shell-desktop.reg")"
  timeout 60 wineserver -w
  echo "$wine_version" >"$stamp"
  echo "Wine prefix made: $WINEPREFIX"
  ;;

desktop)
  # Inside the virtual X server: set the DPI, start the tests in the
  # "shell" desktop and wait for their last line.
  log="${3:?log}"
  dpi="${4:?dpi}"
  shift 4
  trap stop_wine EXIT
  printf 'REGEDIT4\n\n[HKEY_CURRENT_USER\\Control Panel\\Desktop]\n"LogPixels"=dword:%08x\n' "$dpi" >"$dir/dpi.reg"
  # Off the X server, so that no desktop starts before the DPI is set.
  env -u DISPLAY timeout 60 wine regedit /S "$(winepath -w "$dir/dpi.reg")"
  : >"$log"
  TRELMON_XDOTOOL="$(command -v xdotool)" \
    wine explorer /desktop=shell,1280x800 "$(winepath -w "$exe")" --expect-dpi="$dpi" "$@" >>"$log" 2>&1 &
  desktop=$!
  # The desktop stays after the program ends (and a crashed program writes
  # no last line): the program's last line, or the bound, ends the wait.
  deadline=$((SECONDS + 100))
  until grep -q "trelmon_windows_tests exit code:" "$log"; do
    if [ "$SECONDS" -ge "$deadline" ]; then
      echo "trelmon_windows_tests: no result within the bound" >>"$log"
      break
    fi
    sleep 0.2
  done
  stop_wine
  wait "$desktop" || true
  ;;

run)
  [ -x "$exe" ] || { echo "not built: $exe" >&2; exit 1; }
  [ -f "$stamp" ] || { echo "no Wine prefix: $WINEPREFIX" >&2; exit 1; }
  trap stop_wine EXIT
  status=0
  run_at() {
    local dpi="$1"
    shift
    local log="$dir/tests-$dpi-dpi.log"
    local started=$SECONDS
    timeout 150 xvfb-run -a -s "-screen 0 1280x800x24" bash "$here/wine_tests.sh" desktop "$dir" "$log" "$dpi" "$@" ||
      true
    echo "== at $dpi DPI ($((SECONDS - started)) s)"
    # The Windows program writes CRLF line ends.
    tr -d '\r' <"$log"
    grep -q "trelmon_windows_tests exit code: 0" "$log" || status=1
  }
  run_at 96
  # Scale 1.5: the layout only; the hooks do not depend on it.
  run_at 144 --gtest_filter='TaskbarDiscovery.*:TaskbarEmbedder.*'
  exit "$status"
  ;;

*)
  echo "unknown step: $step" >&2
  exit 2
  ;;
esac
