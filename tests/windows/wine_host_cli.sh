#!/usr/bin/env bash
# quorvel-host.exe under Wine, as a technician runs it from the release archive: the exe beside
# quorvel.dll, against quorvel-emulator (the Linux build) on loopback. Sets a till up, checks it
# (connect, config, check, journal), sells a receipt from a file and one through the command export.
#   wine_host_cli.sh WINE QUORVEL_HOST_EXE QUORVEL_DLL EMULATOR EXAMPLES
# WINEPREFIX must name a throw-away prefix (run.sh makes one). Prints one "ok -" or "not ok -" line per
# check; exits 1 on any failure.
set -euo pipefail
wine=$1 host_exe=$2 dll=$3 emulator=$4 examples=$5
: "${WINEPREFIX:?a throw-away WINEPREFIX is needed}"
export WINEDEBUG=-all
work=$(mktemp -d)
forget_till() { "$wine" reg delete 'HKCU\Software\Tolvane' /f >/dev/null 2>&1 || true; }
cleanup() {
  stop_emulator
  forget_till
  rm -rf "$work"
}
trap cleanup EXIT
source "$(dirname "$0")/start_emulator.sh"

# The archive's layout: the exe finds the DLL beside it. A folder and a receipt file of Cyrillic names:
# the words of the command line and the file names reach the host as UTF-8.
till="$work/касса"
mkdir -p "$till"
cp "$host_exe" "$dll" "$till/"
cp "$examples/sale-cash.json" "$till/продажа.json"
windows() { printf 'Z:%s' "${1//\//\\}"; }
forget_till

failed=0
out=$work/out.json err=$work/err.txt
# host CODE ARGS...: runs quorvel-host.exe; its exit code must be CODE.
host() {
  local want=$1 code=0
  shift
  "$wine" "$till/quorvel-host.exe" "$@" >"$out" 2>"$err" </dev/null || code=$?
  if ((code != want)); then
    echo "not ok - quorvel-host.exe $* ended with $code, not $want"
    sed 's/^/    /' "$err" "$out" | head -n 20
    failed=1
    return 1
  fi
}
# expect WHAT TEXT...: every TEXT is in the last standard output.
expect() {
  local what=$1 text
  shift
  for text in "$@"; do
    if ! grep -qF -- "$text" "$out"; then
      echo "not ok - $what: no $text in"
      sed 's/^/    /' "$out" | head -n 20
      failed=1
      return 0
    fi
  done
  echo "ok - $what"
}

host 0 --version && expect "--version names the quorvel.dll beside the exe" "plug-in " 'quorvel.dll'
name='ТОО «Тестовая организация»'
for pair in "WEB=${url[service]}" "PIN=$terminal" ZNK=30001234 "NAM=$name" BIN=123456789012 TOUT=3000 SCN=0; do
  host 0 config set "${pair%%=*}" "${pair#*=}" || true
done
host 0 config get NAM && expect "config set and get: a Cyrillic value of the command line comes back" "$name"
host 4 config get NOSUCH && expect "config get of an unknown setting is refused" '"ok": false'
host 0 iak set wine-integrator-key || true
host 0 --system-token wine-system-token register start && expect "register start" '"Status": "Ok"'
host 0 --system-token wine-system-token register fetch && expect "register fetch" '"Status": "Ok"'
host 0 connect && expect "connect: the connection check, its token masked" '"Status": "Ok"' '"Token": "***'
host 0 check "$(windows "$till/продажа.json")" &&
  expect "check: a receipt from a file of a Cyrillic name, through Quorvel_Check" '"Status": "Ok"' \
    '"Check_number"' 'Молоко 3,2% 1 л'
sale='{"command":"check","request":{"OperationType":2,"Product":[{"Name":"Хлеб ржаной","Units":"1",
"Quantity":1,"Price":300}],"Payment":[{"PaymentType":0,"Summ":300}],"TotalSumm":300,"UserName":"Кассир 1"}}'
host 0 command "${sale//$'\n'/}" && expect "command: a receipt through Quorvel_Command" '"ok": true' \
  '"Status": "Ok"'
host 0 journal list && expect "journal list: both receipts registered" '"state": "registered"' '"amount": "1120.00"' \
  '"amount": "300.00"'
host 4 journal verify no-such-operation && expect "journal verify of an id the journal does not hold" \
  '"ok": false'
host 0 report X && expect "report X" '"Status": "Ok"' "$name"
exit "$failed"
