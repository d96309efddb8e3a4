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
cleanup() {
  stop_emulator
  rm -rf "$work"
}
trap cleanup EXIT
source "$(dirname "$0")/start_emulator.sh"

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
