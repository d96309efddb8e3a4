#!/usr/bin/env bash
# The day of a till, end to end, against the emulated outside parties on loopback:
#   demo.sh HOST EMULATOR WORKDIR [SERVICE]
# HOST is quorvel-host (it loads the plug-in it was built with, or $QUORVEL_LIBRARY), EMULATOR is
# quorvel-emulator, WORKDIR is emptied and then holds the demo's own profile (store, API log) and every
# result. SERVICE is quorvel-service (default: the one built beside HOST), which sells one receipt for
# a web till. Exit code 0 only when every operation answered as it should: Status "Ok", and "10006" for
# the receipt whose answer the emulator loses.
set -euo pipefail

if (($# != 3 && $# != 4)); then
  echo "usage: $0 HOST EMULATOR WORKDIR [SERVICE]" >&2
  exit 2
fi
host=$1
emulator=$2
work=$3
service=${4:-$(dirname "$1")/../service/quorvel-service}
examples=$(cd "$(dirname "$0")/../../examples" && pwd)

# The demo's own profile under WORKDIR, the emulator and the host's steps.
# shellcheck source=till.sh
source "$(dirname "$0")/till.sh"

say "Starting quorvel-emulator on loopback"
start_emulator
for role in service terminal control; do printf '    %-9s %s\n' "$role" "${url[$role]}"; done
terminal_address=${url[terminal]#http://}
terminal_address=${terminal_address%:8080}

set_up_till 3000

say "Connection check (quorvel-host connect): the kassaToken shown only with --reveal"
run connect connect
expect_ok "The connection check"
[[ $(field Token) == '***' ]] || fail "connect shows the kassaToken: $(field Token)"
"$host" connect --reveal >"$work/connect-reveal.json" 2>/dev/null || fail "quorvel-host connect --reveal failed"
token=$("$host" field "$work/connect-reveal.json" Token)
[[ -n $token && $token != '***' ]] || fail "connect --reveal hides the kassaToken"
! grep -qF -- "$token" "$result" || fail "the kassaToken is in the output of connect"
echo "    with --reveal: ${token:0:8}..."

say "Sale paid in cash (examples/sale-cash.json)"
run sale-cash check "$examples/sale-cash.json"
expect_ok "The sale"
operation_id=$(field TransactionId)
shift_number=$(field Kassa.Shift)
echo "    receipt $(field Check_number), document $(field Document_number) of shift $shift_number," \
  "operation $operation_id"
receipt_link=$(field Qr_data)
echo "    receipt link: $receipt_link"

say "Copy of that receipt (quorvel-host copy $operation_id $shift_number)"
run copy copy "$operation_id" "$shift_number"
expect_ok "The copy"
[[ $(field Qr_data) == "$receipt_link" ]] || fail "the copy does not link to the receipt: $(field Qr_data)"
echo "    the same link: $(field Qr_data)"

say "The same cash sale again, its answer lost after the service registered it (emulator: lose_answer)"
control /control/script "$work/script.json" -H 'Content-Type: application/json' \
  -d '{"role":"service","kind":"lose_answer","path":"/api/v1/receipt/create_new_receipt/"}'
run sale-lost check "$examples/sale-cash.json"
[[ $(field ErrorCode) == 10006 ]] || fail "a lost answer did not answer 10006: $(field ErrorMessage)"
lost_id=$(field TransactionId)
echo "    10006 (the receipt may be registered), operation $lost_id"
say "The host sends it again: the plug-in asks the service first and sends nothing"
run sale-reissued check "$examples/sale-cash.json"
expect_ok "The reissued sale"
[[ $(field TransactionId) == "$lost_id" ]] || fail "the reissue made a second receipt: $(field TransactionId)"
echo "    Ok with the first receipt $(field Check_number), operation $(field TransactionId)"
run journal-list journal list --state registered
grep -qF -- "$lost_id" "$result" || fail "the journal does not hold $lost_id as registered"

say "Sale paid by card on the terminal (examples/sale-card.json)"
run sale-card check "$examples/sale-card.json"
expect_ok "The card sale"
echo "    receipt $(field Check_number), card $(field Payments.Cart), operation $(field TransactionId)"

say "Return of part of the card sale (examples/sale-return.json)"
run sale-return check "$examples/sale-return.json"
expect_ok "The return"
echo "    receipt $(field Check_number): $(field Check_type), $(field Payments.Cash) in cash"

say "Sale of a web till through quorvel-service (curl POST /v1/receipts)"
start_service "$service"
service_token=$("$service" --token)
echo "    quorvel-service on $service_url; its token: quorvel-service --token"
echo "    curl -H \"Authorization: Bearer \$(quorvel-service --token)\" -H 'Idempotency-Key: web-till-1' \\"
echo "         --data-binary @examples/sale-cash.json $service_url/v1/receipts"
step=$((step + 1))
result=$(printf '%s/%02d-%s.json' "$work" "$step" service-sale)
status=$(curl --silent --show-error --noproxy '*' --max-time 60 -o "$result" -w '%{http_code}' \
  -H "Authorization: Bearer $service_token" -H 'Idempotency-Key: web-till-1' \
  --data-binary "@$examples/sale-cash.json" "$service_url/v1/receipts") || fail "curl could not reach quorvel-service"
cat "$result"
echo
[[ $status == 200 && $(field result.Status) == Ok ]] || fail "The sale through quorvel-service answered $status"
echo "    HTTP $status: receipt $(field result.Check_number), operation $(field result.TransactionId)"
stop_service

say "Cash deposit of 5000 (quorvel-host cash 1 5000)"
run cash-deposit cash 1 5000
expect_ok "The deposit"
echo "    $(field DocumentTypeStr) of $(field DocumentSum), document $(field DocumentNumber) of shift $(field ShiftNumber)"

say "X report (quorvel-host report X)"
run x-report report X
expect_ok "The X report"
echo "    shift $(field Kassa.Shift) of $(field Company.Name): $(field Documents_count) receipts, sales $(field Sell.Summ),"
echo "    returns $(field Return_sell.Summ), deposits $(field Add_cash), cash in the drawer $(field Balance)"

say "Z report: the shift closes (quorvel-host report Z)"
run z-report report Z
expect_ok "The Z report"
echo "    shift $(field Kassa.Shift) closed at $(field Closed_at), $(field Documents_count) documents"

stop_emulator
say "Every step answered as it should. Results and the API log: $work"
