#!/usr/bin/env bash
# What quorvel-host tells a person at a terminal and a script by its exit code, against the emulator:
#   summary_and_exit_codes.sh HOST EMULATOR WORKDIR
# The summary line names the export or command and gives the result's Status with the lines of its
# ErrorMessage that have text; a result with Status "Error", a refused command or a flag export that
# answers 0 exits 4. On a terminal a long wait shows one progress line, cleared at its end; on a pipe
# nothing of it.
set -uo pipefail
host=$1
emulator=$2
work=$3
# shellcheck source=../../tools/host/till.sh
source "$(dirname "$0")/../../tools/host/till.sh"

start_emulator
terminal_address=${url[terminal]#http://}
terminal_address=${terminal_address%:8080}
set_up_till 3000 >"$work/set-up.log" 2>&1 || fail "the till could not be set up: $(cat "$work/set-up.log")"

# Two lines whose VAT comes as JSON numbers, as a host sends them.
cat >"$work/sale-vat.json" <<'JSON'
{"OperationType": 2,
 "Product": [{"Name": "Хлеб", "Quantity": 1, "Price": 11.2, "ndspr": 12, "nds": 1.2},
             {"Name": "Молоко", "Quantity": 1, "Price": 22.4, "ndspr": 12, "nds": 2.4}],
 "Payment": [{"PaymentType": 0, "Summ": 33.6}]}
JSON

failed=0
# check CODE PATTERN ARGS...: the exit code, an extended pattern the standard error must match.
check() {
  local code=$1 pattern=$2
  shift 2
  "$host" "$@" >"$work/out" 2>"$work/err" </dev/null
  local got=$?
  if [[ $got != "$code" ]] || ! grep -Eq -- "$pattern" "$work/err"; then
    echo "FAILED: quorvel-host $*: exit $got (want $code), stderr: $(cat "$work/err")"
    failed=1
  fi
}
# The plug-in's JSON member that holds a value: MEMBER VALUE (the value as the JSON text shows it).
printed() {
  if ! grep -Eq -- "\"$1\": $2,?\$" "$work/out"; then
    echo "FAILED: $1 is not $2 in: $(cat "$work/out")"
    failed=1
  fi
}

T=(--system-token demo-system-token)
cases=(
  '0|^Quorvel_Command settings.set: ok$|config set RVJ 0'
  '0|^Quorvel_Command settings.get: ok$|config get VSU'
  '4|^Quorvel_Command settings.set: refused: "value": TOUT is the time-out in milliseconds, a whole number above 0, not "abc"$|config set TOUT abc'
  '4|^Quorvel_Command settings.set: refused: "value": LGD is how many days|config set LGD -3'
  '0|^Quorvel_Command settings.set: ok$|config set LGD 90'
  '4|^Quorvel_Command journal.verify: refused: "operation_id": the receipt journal holds no receipt 0123456789ABCDEF0123456789ABCDEF |journal verify 0123456789ABCDEF0123456789ABCDEF'
  '4|^Quorvel_Command settings.set: refused: "name": no setting is called "NOPE"|config set NOPE 1'
  '4|^Quorvel_Command journal.list: refused: "state"|journal list --state lost'
  '4|^Quorvel_Command register.fetch: Error: Запрос на подтверждение ещё не отправлен$|register fetch'
  '4|^Quorvel_Command token.validate: Error: Не настроен сервис валидации токена учётной системы$|validate'
  '4|^Quorvel_Command nothing: refused: unknown command "nothing"|command {"command":"nothing"}'
  '0|^Quorvel_Check: Ok$|check sale-vat.json'
  '0|^Quorvel_Report: Ok$|report Z'
  '4|^Quorvel_Report: Error \[10002\]: No active shift$|report Z'
)
for case in "${cases[@]}"; do
  IFS='|' read -r code pattern words <<<"$case"
  read -r -a args <<<"${words//sale-vat.json/$work/sale-vat.json}"
  check "$code" "$pattern" "${T[@]}" "${args[@]}"
  if [[ $words == "check sale-vat.json" ]]; then
    printed NdsSum 3.6
    printed NDS_Cumulative 3.6
  fi
done

# A value stays as it was after a refused one; secrets are shown only with --reveal.
check 0 '^Quorvel_Command settings.get: ok$' config get TOUT
printed value '"3000"'
check 0 '^Quorvel_Command settings.get: ok$' config get KTK
printed value '"\*\*\*"'
check 0 '^Quorvel_Command settings.get: ok$' config get KTK --reveal
printed value '"kt_[^"*]+"'
check 0 '^Quorvel_Command iak.get: ok$' iak get
printed set true
grep -q '"value"' "$work/out" && echo "FAILED: iak get shows the key: $(cat "$work/out")" && failed=1
check 0 '^Quorvel_Command iak.get: ok$' iak get --reveal
printed value "\"$integrator_key\""

# The journal as a technician reads it: each receipt's amount and number, its local time with the
# offset, and with --state uncertain the row a till that died while sending left behind.
TZ=XYZ-3 check 0 '^Quorvel_Command journal.list: ok$' journal list
printed amount '"33.60"'
printed receipt_number '"[0-9]+"'
grep -Eq '"started_at": "[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}\+03:00"' "$work/out" ||
  { echo "FAILED: journal list times: $(cat "$work/out")"; failed=1; }
python3 - "$XDG_CONFIG_HOME/tolvane/receipts.db" <<'PY'
import sqlite3, sys, time
db = sqlite3.connect(sys.argv[1])
now = int(time.time() * 1000)
db.execute("INSERT INTO receipts(operation_id, body_hash, started_at, state, updated_at, owner_pid, owner_start,"
           " keyed, amount) VALUES('DEADTILL000000000000000000000001', 'h', ?, 'sending', ?, 2147480000, 'gone', 1,"
           " '12.00')", (now, now))
db.commit()
PY
check 0 '^Quorvel_Command journal.list: ok$' journal list --state uncertain
printed operation_id '"DEADTILL000000000000000000000001"'
printed in_flight false
printed amount '"12.00"'

# Without the integrator key, the summary says so and the host says how to store it.
"$host" config set IAK "" >/dev/null 2>&1
check 4 '^Quorvel_Command register.start: Error: В плагин не вшит ключ интегратора Kaspi$' "${T[@]}" register start
grep -Fq 'quorvel-host iak set KEY' "$work/err" || {
  echo "FAILED: no hint how to store the integrator key: $(cat "$work/err")"
  failed=1
}

# The versions (the host's and the plug-in's) and the help, on standard output.
for words in --version -h; do
  "$host" "$words" >"$work/$words.out" 2>"$work/err" </dev/null || {
    echo "FAILED: quorvel-host $words: exit $?, stderr: $(cat "$work/err")"
    failed=1
  }
done
grep -Eq '^quorvel-host [0-9]+\.[0-9]+\.[0-9]+$' "$work/--version.out" &&
  grep -Eq '^plug-in [0-9]+\.[0-9]+\.[0-9]+ ' "$work/--version.out" || {
  echo "FAILED: --version printed: $(cat "$work/--version.out")"
  failed=1
}
grep -q '^usage: quorvel-host' "$work/-h.out" || {
  echo "FAILED: -h printed: $(cat "$work/-h.out")"
  failed=1
}

# A receipt that waits 1.5 s: on a terminal one progress line, cleared; on a pipe none.
slow_receipt() {
  control /control/script "$work/script.json" -H 'Content-Type: application/json' \
    -d '{"role":"service","kind":"slow","delay_ms":1500,"path":"/api/v1/receipt/create_new_receipt/"}'
}
progress='quorvel-host: waiting for the receipt; Ctrl+C gives up the wait'
slow_receipt
script -qec "\"$host\" check \"$work/sale-vat.json\" >\"$work/out\"" "$work/tty" >/dev/null </dev/null
got=$?
if [[ $got != 0 ]] || ! grep -Fq "$progress"$'\r\033[K''Quorvel_Check: Ok' "$work/tty"; then
  echo "FAILED: on a terminal (exit $got): $(cat -v "$work/tty")"
  failed=1
fi
slow_receipt
check 0 '^Quorvel_Check: Ok$' check "$work/sale-vat.json"
if grep -Fq 'waiting for' "$work/err"; then
  echo "FAILED: a progress line on a pipe: $(cat -v "$work/err")"
  failed=1
fi

# A message whose first line holds no text: a refusal of blanks, then the line that says the journal
# cannot be used. The summary gives the first line that has text.
journal=$XDG_CONFIG_HOME/tolvane/receipts.db
rm -f "$journal" "$journal-wal" "$journal-shm"
printf '%4096s' '' | tr ' ' x >"$journal"
control /control/script "$work/script.json" -H 'Content-Type: application/json' \
  -d '{"role":"service","kind":"detail","status":400,"text":"  ","path":"/api/v1/receipt/create_new_receipt/"}'
check 4 '^Quorvel_Check: Error: Журнал чеков недоступен, защита от повторной отправки этого чека отключена: ' \
  check "$work/sale-vat.json"

# A message whose first line is the terminal's own English: the Russian instruction after it is in the
# summary too.
"$host" iak set "$integrator_key" >/dev/null 2>&1
check 4 '^Quorvel_Command register.start: Error: Integration is already active / На терминале уже активна интеграция\. ' \
  "${T[@]}" register start
# Tokens asked for before the manager confirmed: the host says how to ask again, and no button is named.
control /control/integration/disable "$work/disable.json" -d '{}'
check 0 '^Quorvel_Command register.start: Ok: ' "${T[@]}" register start
check 4 '^Quorvel_Command register.fetch: Error: Руководитель ещё не подтвердил запрос\. Запросите токены ещё раз, когда он подтвердит$' \
  "${T[@]}" register fetch
grep -Fq 'quorvel-host: once the manager has confirmed it: quorvel-host --system-token TOKEN register fetch' "$work/err" ||
  { echo "FAILED: no hint how to fetch the tokens again: $(cat "$work/err")"; failed=1; }
grep -Fq 'Получить токены' "$work/err" "$work/out" && { echo "FAILED: a button named on the command line"; failed=1; }

# The flag exports answer 1 (exit 0) and, with a store that cannot be read, 0 (exit 4), also when the
# command export calls one; --system-token then warns and the command goes on.
check 0 '^Quorvel_SetLoginData: done$' settings
check 0 '^Quorvel_SetSystemToken: done$' token T
store=$XDG_CONFIG_HOME/tolvane/registry.db
rm -f "$store" "$store-wal" "$store-shm"
printf '%4096s' '' | tr ' ' x >"$store"
check 4 '^Quorvel_SetLoginData: failed$' settings
check 4 '^Quorvel_SetSystemToken: failed$' token T
check 4 '^Quorvel_Command token: failed$' command '{"command":"token","token":"T"}'
check 4 '^quorvel-host: warning: Quorvel_SetSystemToken refused the token$' --system-token T connect
check 4 '^Quorvel_CheckConnection: Error: EStoreError: ' --system-token T connect

stop_emulator
exit $failed
