#!/usr/bin/env bash
# quorvel-host.exe under Wine, as a technician runs it from the release archive: the exe beside
# quorvel.dll, against quorvel-emulator (the Linux build) on loopback. Sets a till up, checks it
# (connect, config, check, journal), sells a receipt from a file and one through the command export.
#   wine_host_cli.sh WINE QUORVEL_HOST_EXE QUORVEL_DLL EMULATOR EXAMPLES
# WINEPREFIX must name a throw-away prefix (run.sh makes one). Prints one "ok -" or "not ok -" line per
# check; exits 1 on any failure.
set -euo pipefail
wine=$1 dll=$3 emulator=$4 examples=$5
programs=("$2")
source "$(dirname "$0")/wine_till.sh"
trap cleanup EXIT
cp "$examples/sale-cash.json" "$till/продажа.json"

host 0 --version && expect "--version names the quorvel.dll beside the exe" "plug-in " 'quorvel.dll'
set_up_till
host 0 config get NAM && expect "config set and get: a Cyrillic value of the command line comes back" "$till_name"
host 4 config get NOSUCH && expect "config get of an unknown setting is refused" '"ok": false'
host 0 connect && expect "connect: the connection check, its token masked" '"Status": "Ok"' '"Token": "***'
# The fiscal number of the receipt the last output holds.
number() { sed -n 's/.*"Check_number": "\([0-9]*\)".*/\1/p' "$out" | head -n 1; }
host 0 check "$(windows "$till/продажа.json")" &&
  expect "check: a receipt from a file of a Cyrillic name, through Quorvel_Check" '"Status": "Ok"' \
    '"Check_number"' 'Молоко 3,2% 1 л'
first=$(number)
sale='{"command":"check","request":{"OperationType":2,"Product":[{"Name":"Хлеб ржаной","Units":"1",
"Quantity":1,"Price":300}],"Payment":[{"PaymentType":0,"Summ":300}],"TotalSumm":300,"UserName":"Кассир 1"}}'
host 0 command "${sale//$'\n'/}" && expect "command: a receipt through Quorvel_Command" '"ok": true' \
  '"Status": "Ok"'
second=$(number)
host 0 journal list && expect "journal list: both receipts registered under their numbers" \
  "\"receipt_number\": \"${first:-none}\"" "\"receipt_number\": \"${second:-none}\"" '"amount": "300.00"'
host 4 journal verify no-such-operation && expect "journal verify of an id the journal does not hold" \
  '"ok": false'
host 0 report X && expect "report X" '"Status": "Ok"' "$till_name"
exit "$failed"
