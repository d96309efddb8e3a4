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
for tool in Xvfb xwd xwininfo xwdtopnm pnmtopng xdotool; do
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

# geometry ID: "X Y WIDTH HEIGHT" of a window on the screen.
geometry() {
  xwininfo -id "$1" | awk '/Absolute upper-left X/ { x = $NF } /Absolute upper-left Y/ { y = $NF }
                           /^ *Width:/ { w = $NF } /^ *Height:/ { h = $NF } END { print x, y, w, h }'
}

# click X Y: a touch at that point of the screen.
click() {
  xdotool mousemove --sync "$1" "$2" click 1
  sleep 0.15
}

# window_shot ID NAME: one window as the screen shows it, into SHOTDIR/NAME.png (the README's pictures).
window_shot() {
  xwd -id "$1" -silent | xwdtopnm 2>/dev/null | pnmtopng >"$shots/$2.png"
  echo "    $shots/$2.png"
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
window_shot "$window" wait
wait "$host_pid" || fail "quorvel-host check ended with code $?"
expect_ok "The slow sale"
echo "    receipt $(field Check_number) once the answer came"

say "The settings window, as quorvel-host settings opens it on this desktop"
"$host" settings >"$work/settings.json" 2>"$work/settings.log" &
host_pid=$!
settings_window=$(wait_for_window "Tolvane. Plugins") || { kill "$host_pid" 2>/dev/null; fail "no settings window appeared"; }
read -r sx sy sw sh < <(geometry "$settings_window")
echo "    settings window $settings_window is shown: ${sw}x$sh at $sx,$sy"
((sw == 590)) || fail "the settings window is $sw pixels wide, not 590"
sleep 1  # its first paint
screenshot settings
window_shot "$settings_window" settings

say "The keyboard button of the terminal ID, keys touched on the on-screen keyboard, \"Принять\""
# The first row shown is the terminal ID's; its keyboard button is the first of the two small buttons
# at the row's right end.
click $((sx + sw - 1 - 8 - 8 - 40 - 4 - 20)) $((sy + 1 + 8 + 76 - 6 - 20))
board=$(wait_for_window "Tolvane. Level #8") || fail "no keyboard appeared after its button"
read -r bx by bw bh < <(geometry "$board")
echo "    keyboard $board is shown: ${bw}x$bh at $bx,$by"
((bw == 790 && bh == 387)) || fail "the keyboard is ${bw}x$bh, not 790x387: its keys do not show"
# The keys lie under the field (53 pixels) inside the 5-pixel border, above the two 40-pixel bars; the
# layout was drawn for 800 x 260 and is scaled to that area.
kx=$((bx + 5)) ky=$((by + 5 + 53)) kw=$((bw - 10)) kh=$((bh - 10 - 53 - 80))
touch_key() { click $((kx + $1 * kw / 800)) $((ky + $2 * kh / 260)); }
# The digit row: "2", "0", "2", "6".
for x in 125 525 125 325; do touch_key "$x" 25; done
sleep 0.5
screenshot keyboard-typed
window_shot "$board" keyboard-russian
click $((bx + bw / 2)) $((by + bh - 5 - 40 - 20))  # "Сменить язык"
sleep 0.3
window_shot "$board" keyboard-english
click $((bx + bw * 3 / 4)) $((by + bh - 5 - 20))  # "Принять"
for ((i = 0; i < 50; i++)); do
  xwininfo -id "$board" 2>/dev/null | grep -q 'Map State: IsViewable' || break
  sleep 0.1
done
sleep 0.5
screenshot settings-typed

say "\"Регистрация\" opens the registration window over the settings window"
# The integration row's bar sits right above the library's name and the footer.
click $((sx + sw / 2)) $((sy + sh - 1 - 8 - 56 - 6 - 24 - 6 - 108 + 8 + 20))
registration=$(wait_for_window "Tolvane. Level #8") || fail "no registration window appeared"
read -r rx ry rw rh < <(geometry "$registration")
echo "    registration window $registration is shown: ${rw}x$rh at $rx,$ry"
((rw == 620 && rh == 340)) || fail "the registration window is ${rw}x$rh, not 620x340"
sleep 1
screenshot registration
window_shot "$registration" registration
click $((rx + 5 + 10 + 95)) $((ry + rh - 5 - 10 - 28))  # "Закрыть": the integration is registered
for ((i = 0; i < 50; i++)); do
  xwininfo -id "$registration" 2>/dev/null | grep -q 'Map State: IsViewable' || break
  sleep 0.1
done

say "\"Сохранить\": the box says so in Russian, and the terminal ID is what was typed"
click $((sx + sw - 1 - 8 - 92)) $((sy + sh - 1 - 8 - 28))
box=$(wait_for_window "Tolvane. Level #8") || fail "no box after \"Сохранить\""
sleep 1  # its first paint
# Only the box itself: a screenshot of the root leaves a window of its kind black.
window_shot "$box" saved-box
xdotool windowfocus "$box" 2>/dev/null || true
sleep 0.2
xdotool key Return
wait "$host_pid" || fail "quorvel-host settings ended with code $?"
quietly config get ZNK
znk=$("$host" field "$work/command.json" value)
[[ $znk == 2026 ]] || fail "the terminal ID reads \"$znk\" after the keyboard, not \"2026\""
echo "    ZNK = $znk"

say "Qt's own warnings go to the API log, not to the till's error stream"
no_display=:$((${DISPLAY#:} + 37))
DISPLAY=$no_display env -u XDG_RUNTIME_DIR "$host" settings >"$work/no-display.json" 2>"$work/no-display.log" ||
  fail "quorvel-host settings without a display ended with code $?"
if grep -Eiq 'qt\.|xcb|display|XDG_RUNTIME_DIR' "$work/no-display.log"; then
  cat "$work/no-display.log" >&2
  fail "Qt's warnings reached the host's error stream"
fi
"$host" log records LogApi_TQuorvel 1000 >"$work/log.json" 2>/dev/null || fail "quorvel-host log records failed"
for warning in "could not connect to display $no_display" "XDG_RUNTIME_DIR not set"; do
  grep -q "$warning" "$work/log.json" || fail "the API log lacks Qt's warning \"$warning\""
  echo "    in the API log: $warning"
done

say "Every window appeared. Screenshots: $shots"
