#!/usr/bin/env bash
# The till's day under Wine: quorvel-emulator (the Linux build) on loopback, wine_host.exe driving the
# x86_64 quorvel.dll against it, then the day's API log read from the Windows documents folder.
#   wine_day.sh WINE WINE_HOST_EXE QUORVEL_DLL EMULATOR
# WINEPREFIX must name a throw-away prefix (run.sh makes one). Wine programs share the machine's
# loopback, so the emulator is reached on 127.x as from Linux.
set -euo pipefail
wine=$1 host=$2 dll=$3 emulator=$4
: "${WINEPREFIX:?a throw-away WINEPREFIX is needed}"
work=$(mktemp -d)
emulator_pid=
cleanup() {
  [[ -n $emulator_pid ]] && kill "$emulator_pid" 2>/dev/null && wait "$emulator_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

declare -A url=()
for attempt in 1 2 3 4 5; do
  address=127.$((64 + RANDOM % 64)).$((RANDOM % 256)).$((1 + RANDOM % 254))
  coproc EMULATOR {
    exec "$emulator" --terminal-host "$address" --integrator-key wine-integrator-key --auto-approve \
      --polls-before-final 0 --poll-interval 1 2>>"$work/emulator.log"
  }
  emulator_pid=$EMULATOR_PID
  url=()
  while IFS=' ' read -r -t 20 -u "${EMULATOR[0]}" role address_url; do
    [[ $role == ready ]] && break 2
    url[$role]=$address_url
  done
  kill "$emulator_pid" 2>/dev/null || true
  wait "$emulator_pid" 2>/dev/null || true
  emulator_pid=
done
[[ -n $emulator_pid ]] || { cat "$work/emulator.log" >&2; echo "the emulator did not start" >&2; exit 1; }
terminal=${url[terminal]#http://}
terminal=${terminal%:8080}

profile='C:\users\Кассир Тест'
status=0
WINEDEBUG=-all "$wine" "$host" "Z:${dll//\//\\}" \
  "${url[service]}" "$terminal" "${url[control]}" "$profile" || status=$?

# The day's API log, in the documents folder the host pointed at; its last record is the unload's.
logs="$WINEPREFIX/drive_c/users/Кассир Тест/Documents/Tolvane_logs"
day_file=$(ls "$logs"/Tolvane_Kassa.log.* 2>/dev/null | head -n 1 || true)
if [[ -z $day_file ]]; then
  echo "not ok - no API log in $logs"
  exit 1
fi
last=$(sqlite3 "$day_file" 'SELECT message FROM "LogApi_TQuorvel" ORDER BY id DESC LIMIT 1')
if [[ $last == "Destroy library" ]]; then
  echo "ok - the day's API log in the Windows documents folder ends with \"Destroy library\""
else
  echo "not ok - the API log ends with \"$last\", not \"Destroy library\""
  status=1
fi
exit "$status"
