#!/usr/bin/env bash
# The DLL's windows under Wine on an X display: quorvel-emulator on loopback, wine_windows.exe opening
# the settings window through Quorvel_SetLoginData and driving it like an operator.
#   wine_windows.sh WINE WINE_WINDOWS_EXE QUORVEL_DLL EMULATOR [SHOTS_DIR]
# Without DISPLAY it starts its own Xvfb. With SHOTS_DIR the windows are photographed on the way
# (xwd and netpbm) as PNG files into that folder.
set -euo pipefail
wine=$1 host=$2 dll=$3 emulator=$4 shots=${5:-}
: "${WINEPREFIX:?a throw-away WINEPREFIX is needed}"
work=$(mktemp -d)
xvfb_pid=
cleanup() {
  [[ -n ${watcher_pid:-} ]] && kill "$watcher_pid" 2>/dev/null
  stop_emulator
  if [[ -n $xvfb_pid ]]; then kill "$xvfb_pid" 2>/dev/null || true; wait "$xvfb_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

if [[ -z ${DISPLAY:-} ]]; then
  command -v Xvfb >/dev/null || { echo "no DISPLAY and no Xvfb: skipped"; exit 77; }
  # A screen as small as a till's: 1024 x 768.
  Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
  xvfb_pid=$!
  for _ in $(seq 100); do [[ -s $work/display ]] && break; sleep 0.1; done
  [[ -s $work/display ]] || { cat "$work/xvfb.log" >&2; echo "Xvfb did not start" >&2; exit 1; }
  export DISPLAY=:$(head -n 1 "$work/display")
fi

source "$(dirname "$0")/start_emulator.sh"
export QUORVEL_SHOTS=
watcher_pid=
if [[ -n $shots ]]; then
  for tool in xwd xwdtopnm pnmcut pnmtopng; do
    command -v "$tool" >/dev/null || { echo "$tool is missing: no pictures" >&2; exit 1; }
  done
  mkdir -p "$shots"
  export QUORVEL_SHOTS=$work/requests
  mkdir -p "$QUORVEL_SHOTS"
  # The host asks for a picture with NAME.req holding the window's rectangle on the screen.
  (
    set +e
    while true; do
      for request in "$QUORVEL_SHOTS"/*.req; do
        [[ -e $request ]] || continue
        read -r left top width height < <(tr -d '\r' <"$request")
        name=$(basename "$request" .req)
        xwd -root -silent | xwdtopnm 2>/dev/null |
          pnmcut -left "$left" -top "$top" -width "$width" -height "$height" | pnmtopng >"$shots/$name.png"
        echo "    $shots/$name.png"
        rm -f "$request"
      done
      sleep 0.1
    done
  ) &
  watcher_pid=$!
fi

status=0
WINEDEBUG=-all "$wine" "$host" "Z:${dll//\//\\}" "${url[service]}" "$terminal" || status=$?
exit "$status"
