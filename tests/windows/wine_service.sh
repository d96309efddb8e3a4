#!/usr/bin/env bash
# quorvel-service.exe under Wine as the release archive holds it, beside quorvel.dll and quorvel-host.exe
# (which sets the till up), against quorvel-emulator (the Linux build) on loopback; curl asks it from
# Linux. One receipt with the token, the refusal of one without, and Ctrl+C (SIGINT, which Wine hands
# the console program as a Ctrl+C event) stopping it as SIGTERM does on Linux.
#   wine_service.sh WINE QUORVEL_SERVICE_EXE QUORVEL_HOST_EXE QUORVEL_DLL EMULATOR EXAMPLES
# WINEPREFIX must name a throw-away prefix (run.sh makes one). Prints one "ok -" or "not ok -" line per
# check; exits 1 on any failure.
set -euo pipefail
wine=$1 dll=$4 emulator=$5 examples=$6
programs=("$2" "$3")
source "$(dirname "$0")/wine_till.sh"
service_pid=
stop_service() {
  [[ -n $service_pid ]] && kill "$service_pid" 2>/dev/null && wait "$service_pid" 2>/dev/null
  service_pid=
}
trap 'stop_service; cleanup' EXIT
check() {
  if eval "$2"; then
    echo "ok - $1"
  else
    echo "not ok - $1"
    cat "$work/service.err" "$work/answer" 2>/dev/null | sed 's/^/    /' | head -n 20
    echo
    failed=1
  fi
}

set_up_till
coproc SERVICE { exec "$wine" "$till/quorvel-service.exe" --port 0 2>"$work/service.err"; }
service_pid=$SERVICE_PID
base=
while IFS= read -r -t 60 -u "${SERVICE[0]}" line; do
  line=${line%$'\r'}
  [[ $line == "listening "* ]] && base=${line#listening }
  [[ $line == ready ]] && break
done
check "quorvel-service.exe listens on loopback" '[[ $base == http://127.0.0.1:* ]]'
[[ -n $base ]] || exit 1

# The token the service made at its first start, kept in the user's roaming application data.
token=$("$wine" "$till/quorvel-service.exe" --token | tr -d '\r')
check "the token file is in %APPDATA%\\Tolvane" \
  '[[ $(tr -d "\r\n" <"$(find "$WINEPREFIX/drive_c/users" -ipath "*/AppData/Roaming/Tolvane/service.token")") == "$token" ]]'
# The journal's rows: the profile may hold receipts of other tests.
rows() { host 0 journal list && grep -c '"operation_id"' "$out" || true; }
before=$(rows)
status=$(curl -s -o "$work/answer" -w '%{http_code}' -X POST "$base/v1/receipts" -H 'Content-Type: application/json' \
  --data-binary "@$examples/sale-cash.json")
check "a receipt without the token is refused with 401, nothing sold" '[[ $status == 401 && $(rows) == "$before" ]]'
# A key of this run's own: a receipt the profile holds under a key already is answered from the journal.
key=wine-sale-$$-$RANDOM
status=$(curl -s -o "$work/answer" -D "$work/headers" -w '%{http_code}' -X POST "$base/v1/receipts" \
  -H "Authorization: Bearer $token" -H 'Content-Type: application/json' -H "Idempotency-Key: $key" \
  --data-binary "@$examples/sale-cash.json")
check "a receipt with the token is registered" \
  '[[ $status == 200 ]] && grep -q "\"Status\":\"Ok\"" "$work/answer" && grep -qi "^Location: /v1/receipts/" "$work/headers"'
check "... one more row in the journal, registered under the Idempotency-Key" \
  '(($(rows) == before + 1)) && host 0 journal list && grep -q "\"operation_id\": \"${key//-/}\"" "$out"'

kill -INT "$service_pid"
code=0
wait "$service_pid" || code=$?
service_pid=
check "Ctrl+C stops it, exit 0" '((code == 0)) && grep -q "Ctrl+C: stopping" "$work/service.err"'
exit "$failed"
