#!/usr/bin/env bash
# The plug-in's windows on a real X desktop: a virtual X server (Xvfb), quorvel-host as the till, the
# emulator answering slowly, and screenshots of what an X client shows.
#   desktop.sh HOST EMULATOR WORKDIR SHOTDIR
# WORKDIR is emptied and holds the profile and the results; the screenshots go to SHOTDIR as
# desktop-*.png. Exit code 0 only when every window appeared and every operation answered Ok.
set -euo pipefail

if (($# != 4)); then
  echo "usage: $0 HOST EMULATOR WORKDIR SHOTDIR" >&2
  exit 2
fi
host=$1
emulator=$2
work=$3
shots=$4
examples=$(cd "$(dirname "$0")/../../examples" && pwd)
for tool in Xvfb xwd xwininfo xwdtopnm pnmtopng; do
  command -v "$tool" >/dev/null || { echo "desktop: $tool is missing (./run.sh desktop installs it)" >&2; exit 2; }
done
mkdir -p "$shots"
shots=$(cd "$shots" && pwd)

# shellcheck source=../host/till.sh
source "$(dirname "$0")/../host/till.sh"

# ---- the X server ----------------------------------------------------------------------------------

xvfb_pid=
stop_xvfb() {
  if [[ -n $xvfb_pid ]]; then
    kill -TERM "$xvfb_pid" 2>/dev/null || true
    wait "$xvfb_pid" 2>/dev/null || true
  fi
  xvfb_pid=
}
trap 'stop_emulator; stop_xvfb' EXIT

# Xvfb picks a free display number itself and writes it to the pipe it is given.
start_xvfb() {
  local number
  coproc XVFB { exec Xvfb -displayfd 1 -screen 0 1024x768x24 -nolisten tcp 2>>"$work/xvfb.log"; }
  xvfb_pid=$XVFB_PID
  read -r -t 20 -u "${XVFB[0]}" number || { cat "$work/xvfb.log" >&2; fail "Xvfb did not start"; }
  export DISPLAY=:$number
}

# The windows are for this display; nothing may tell Qt to draw elsewhere.
unset QT_QPA_PLATFORM QUORVEL_UI WAYLAND_DISPLAY
export XDG_RUNTIME_DIR=$work/runtime
mkdir -m 0700 -p "$XDG_RUNTIME_DIR"

# wait_for_window TITLE: the id of the mapped window with that title, once one appears (20 s at most).
wait_for_window() {
  local title=$1 id i
  for ((i = 0; i < 200; i++)); do
    id=$(xwininfo -root -tree 2>/dev/null | awk -v t="\"$title\"" 'index($0, t) { print $1; exit }')
    if [[ -n $id ]] && xwininfo -id "$id" 2>/dev/null | grep -q 'Map State: IsViewable'; then
      echo "$id"
      return 0
    fi
    sleep 0.1
  done
  return 1
}

# screenshot NAME: the whole screen as an X client shows it, into SHOTDIR/desktop-NAME.png.
screenshot() {
  xwd -root -silent | xwdtopnm 2>/dev/null | pnmtopng >"$shots/desktop-$1.png"
  echo "    $shots/desktop-$1.png"
}

say "Starting Xvfb and the emulator"
start_xvfb
echo "    display $DISPLAY"
start_emulator
terminal_address=${url[terminal]#http://}
terminal_address=${terminal_address%:8080}
# A time-out well above the slow answer below.
set_up_till 30000

say "A sale while the service answers slowly: the wait window stays up meanwhile"
control /control/script "$work/script.json" \
  -d '{"role":"service","kind":"slow","delay_ms":6000,"path":"/api/v1/receipt/create_new_receipt/"}'
step=$((step + 1))
result=$(printf '%s/%02d-%s.json' "$work" "$step" slow-sale)
"$host" check "$examples/sale-cash.json" >"$result" 2>"$work/slow-sale.log" &
host_pid=$!
window=$(wait_for_window "Tolvane. Level #8") || { kill "$host_pid" 2>/dev/null; fail "no wait window appeared"; }
echo "    wait window $window is shown"
# Two ticks of its one-second timer, so the dots have begun to move.
sleep 2.5
screenshot wait
wait "$host_pid" || fail "quorvel-host check ended with code $?"
expect_ok "The slow sale"
echo "    receipt $(field Check_number) once the answer came"

say "The settings window, as quorvel-host settings opens it on this desktop"
"$host" settings >"$work/settings.json" 2>"$work/settings.log" &
host_pid=$!
window=$(wait_for_window "Tolvane. Plugins") || { kill "$host_pid" 2>/dev/null; fail "no settings window appeared"; }
echo "    settings window $window is shown"
sleep 1  # its first paint
screenshot settings
# The operator would press "Отмена"; the till closing does as well, and saves nothing.
kill -TERM "$host_pid" 2>/dev/null || true
wait "$host_pid" 2>/dev/null || true

say "Every window appeared. Screenshots: $shots"
