#!/usr/bin/env bash
# The day of a till, end to end, against the emulated outside parties on loopback:
#   demo.sh HOST EMULATOR WORKDIR
# HOST is quorvel-host (it loads the plug-in it was built with, or $QUORVEL_LIBRARY), EMULATOR is
# quorvel-emulator, WORKDIR is emptied and then holds the demo's own profile (store, API log) and every
# result. Exit code 0 only when every operation answered Status "Ok".
set -euo pipefail

if (($# != 3)); then
  echo "usage: $0 HOST EMULATOR WORKDIR" >&2
  exit 2
fi
host=$1
emulator=$2
work=$3
examples=$(cd "$(dirname "$0")/../../examples" && pwd)

# A profile of its own: the plug-in's store, API log and settings log all land under WORKDIR, never in
# the user's real settings.
rm -rf "$work"
mkdir -p "$work/home/.config" "$work/home/Documents"
work=$(cd "$work" && pwd)
export HOME=$work/home XDG_CONFIG_HOME=$work/home/.config XDG_DOCUMENTS_DIR=$work/home/Documents

say() { printf '\n==> %s\n' "$*"; }
fail() {
  printf '\ndemo: %s\n' "$*" >&2
  exit 1
}

# ---- the emulator ----------------------------------------------------------------------------------

integrator_key=quorvel-demo-integrator-key
emulator_pid=
stop_emulator() {
  if [[ -n $emulator_pid ]] && kill -0 "$emulator_pid" 2>/dev/null; then
    kill -TERM "$emulator_pid" 2>/dev/null || true
    wait "$emulator_pid" 2>/dev/null || true
  fi
  emulator_pid=
}
trap stop_emulator EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

declare -A url=()
# Starts the emulator with its terminal on port 8080 of a 127.x address of its own; the other listeners
# take free ports, which it prints before "ready". Another program may hold 8080 of one address, so a
# few addresses are tried.
start_emulator() {
  local attempt role address
  for attempt in 1 2 3 4 5; do
    address=127.$((64 + RANDOM % 64)).$((RANDOM % 256)).$((1 + RANDOM % 254))
    coproc EMULATOR {
      exec "$emulator" --terminal-host "$address" --integrator-key "$integrator_key" \
        --polls-before-final 0 --poll-interval 1 2>>"$work/emulator.log"
    }
    emulator_pid=$EMULATOR_PID
    url=()
    while IFS=' ' read -r -t 20 -u "${EMULATOR[0]}" role address_url; do
      [[ $role == ready ]] && return 0
      url[$role]=$address_url
    done
    stop_emulator
  done
  cat "$work/emulator.log" >&2 || true
  fail "the emulator did not start"
}

# control PATH OUT [CURL ARGS...]: one command of the emulator's control endpoint.
control() {
  local path=$1 out=$2
  shift 2
  curl --silent --show-error --fail --noproxy '*' --max-time 10 -X POST "${url[control]}$path" -o "$out" "$@"
}

# ---- the host --------------------------------------------------------------------------------------

step=0
# run NAME ARGS...: one call of quorvel-host; its JSON goes to WORKDIR/NN-NAME.json and is shown.
run() {
  local name=$1
  shift
  step=$((step + 1))
  result=$(printf '%s/%02d-%s.json' "$work" "$step" "$name")
  "$host" "$@" >"$result" || fail "quorvel-host $* ended with code $?"
  cat "$result"
}
field() { "$host" field "$result" "$1"; }
expect_ok() {
  [[ $(field Status) == Ok ]] || fail "$1 did not succeed: $(field ErrorMessage)"
}
# Quorvel_Command answers {"ok": true, ...} or {"ok": false, "error": "..."}.
quietly() {
  local answer=$work/command.json
  "$host" "$@" >"$answer" 2>/dev/null || fail "quorvel-host $* ended with code $?"
  [[ $("$host" field "$answer" ok) == true ]] || fail "quorvel-host $* answered: $(cat "$answer")"
}

say "Starting quorvel-emulator on loopback"
start_emulator
for role in service terminal control; do printf '    %-9s %s\n' "$role" "${url[$role]}"; done
terminal_address=${url[terminal]#http://}
terminal_address=${terminal_address%:8080}

say "Settings of the demo profile in $HOME (quorvel-host config set)"
settings=(
  WEB "${url[service]}"
  PIN "$terminal_address"
  ZNK 30001234
  NAM "ТОО «Тестовая организация»"
  BIN 123456789012
  TOUT 3000
  SCN 0
)
for ((i = 0; i < ${#settings[@]}; i += 2)); do
  quietly config set "${settings[i]}" "${settings[i + 1]}"
  printf '    %-4s = %s\n' "${settings[i]}" "${settings[i + 1]}"
done
quietly iak set "$integrator_key"
echo "    IAK  = (the integrator key the emulated terminal accepts)"

system_token=demo-system-token
say "Registering the integration on the terminal (quorvel-host register start)"
run register-start --system-token "$system_token" register start
[[ $(field result.Status) == Ok ]] || fail "The registration request did not succeed: $(field result.ErrorMessage)"
echo "    $(field result.ErrorMessage)"
echo "    request $(field result.Token) is waiting for the manager"

say "The manager approves it in the payment app (the emulator's control endpoint)"
control /control/manager "$work/manager.json" -d '{"decision":"approve"}'
echo "    approved"

say "Fetching the tokens (quorvel-host register fetch)"
run register-fetch --system-token "$system_token" register fetch
[[ $(field result.Status) == Ok ]] || fail "Fetching the tokens did not succeed: $(field result.ErrorMessage)"
echo "    $(field result.ErrorMessage); kassaToken stored: $(field result.Token)"
run register-state --system-token "$system_token" register state
echo "    $(field result.ErrorMessage)"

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
say "Every step answered Ok. Results and the API log: $work"
