#!/usr/bin/env bash
# quorvel-service through real clients, curl and Python's http.client, against the emulator:
#   service.sh HOST EMULATOR SERVICE WORKDIR
# Every route, every refusal (no token, a wrong token, a wrong Host, an origin not listed, a body over
# the cap, a client that sends one byte a second), 20 clients at once, a receipt resent with the same
# Idempotency-Key after its answer was lost, a client that leaves before its answer, the bounded queue
# and SIGTERM during a receipt.
set -uo pipefail
# shellcheck source=till_service.sh
source "$(dirname "$0")/till_service.sh"
client=("python3" "$here/client.py")
listed_origin=http://till.localhost:3000
quietly config set SVO "https://other.example, $listed_origin/"
serve --request-seconds 3

failed=0
bad() {
  echo "FAILED: $*"
  failed=1
}
token=$("$service" --token)
[[ $token =~ ^[0-9a-f]{64}$ ]] || bad "--token printed \"$token\""
token_file=$XDG_CONFIG_HOME/tolvane/service.token
[[ $(stat -c %a "$token_file") == 600 ]] || bad "the token file is $(stat -c %a "$token_file")"
[[ $(stat -c %a "$XDG_CONFIG_HOME/tolvane") == 700 ]] || bad "the profile folder is not 0700"
[[ $(tr -d '\n' <"$token_file") == "$token" ]] || bad "--token does not print the stored token"
auth="Authorization: Bearer $token"

# both STATUS METHOD PATH [HEADER...] [--body FILE]: the same request by curl and by http.client; both
# must answer STATUS. The body of curl's answer is left in $work/body, its headers in $work/headers.
both() {
  local want=$1 method=$2 path=$3
  shift 3
  local curl_args=() py_args=() body=
  while (($#)); do
    if [[ $1 == --body ]]; then
      body=$2
      curl_args+=(--data-binary "@$2")
      py_args+=(--body "$2")
      shift 2
      continue
    fi
    curl_args+=(-H "$1")
    py_args+=(--header "$1")
    shift
  done
  local got
  got=$(curl --silent --noproxy '*' --max-time 60 -X "$method" -D "$work/headers" -o "$work/body" \
    -w '%{http_code}' "${curl_args[@]}" "$base$path")
  [[ $got == "$want" ]] || bad "curl $method $path answered $got, not $want: $(head -c 300 "$work/body")"
  # http.client: a second request of the same kind (receipts carry their own keys, so they are resent
  # only where that is the point).
  if [[ ${SKIP_PY:-} != 1 ]]; then
    got=$("${client[@]}" request "$method" "$base$path" "${py_args[@]}" | head -1)
    [[ $got == "$want" ]] || bad "http.client $method $path answered $got, not $want"
  fi
}
member() {
  python3 - "$work/body" "$1" <<'PY'
import json, sys
v = json.load(open(sys.argv[1]))
for p in sys.argv[2].split("."):
    v = v[int(p)] if isinstance(v, list) else v[p]
print(json.dumps(v) if isinstance(v, (dict, list, bool)) or v is None else v)
PY
}
header() { grep -i "^$1:" "$work/headers" | head -1 | cut -d' ' -f2- | tr -d '\r'; }

echo "== the refusals"
both 200 GET /healthz
for path in /v1/connection /metrics /v1/tasks/x /v1/receipts/x; do
  both 401 GET "$path"
  both 401 GET "$path" "Authorization: Bearer wrong$token"
  both 401 GET "$path" "Authorization: Basic $token"
done
both 401 POST /v1/command --body <(echo '{"command":"version"}')
[[ $(header WWW-Authenticate) == Bearer ]] || bad "a refusal without WWW-Authenticate: Bearer"
both 421 GET /v1/connection "$auth" "Host: evil.example:${authority#*:}"
both 421 GET /healthz "Host: 127.0.0.2:${authority#*:}"
both 421 GET /healthz "Host: ${authority%:*}:1"
both 200 GET /healthz "Host: localhost:${authority#*:}"
both 403 GET /v1/connection "$auth" "Origin: https://evil.example"
both 403 OPTIONS /v1/receipts "Origin: https://evil.example" "Access-Control-Request-Method: POST"
[[ -z $(header Access-Control-Allow-Origin) ]] || bad "an unlisted origin got a CORS answer"
both 204 OPTIONS /v1/receipts "Origin: $listed_origin" "Access-Control-Request-Method: POST" \
  "Access-Control-Request-Headers: authorization, idempotency-key"
[[ $(header Access-Control-Allow-Origin) == "$listed_origin" ]] || bad "the listed origin's preflight got no CORS answer"
[[ $(header Access-Control-Allow-Headers) == *Idempotency-Key* ]] || bad "the preflight does not allow Idempotency-Key"
both 404 GET /v1/tasks/nothing-here "$auth" "Origin: $listed_origin"
[[ $(header Access-Control-Allow-Origin) == "$listed_origin" ]] || bad "the listed origin got no CORS answer"
both 200 GET /healthz "Origin: $base"
head -c $((8 * 1024 * 1024 + 1)) /dev/zero >"$work/too-large"
both 413 POST /v1/command "$auth" --body "$work/too-large"
# Without the token the body is never read.
both 401 POST /v1/command --body "$work/too-large"
both 404 GET /v1/nothing "$auth"
both 405 GET /v1/receipts "$auth"
both 405 POST /v1/connection "$auth"
trickled=$("${client[@]}" trickle "$base" 6) || bad "a client sending one byte a second: $trickled"
echo "    one byte a second: $trickled"

echo "== the command export"
printf '%s' '{"command":"version"}' >"$work/version.json"
both 200 POST /v1/command "$auth" --body "$work/version.json"
"$host" command '{"command":"version"}' >"$work/version-host.json" 2>/dev/null
python3 -c 'import json,sys; a=json.load(open(sys.argv[1])); b=json.load(open(sys.argv[2])); sys.exit(a!=b)' \
  "$work/body" "$work/version-host.json" || bad "/v1/command answers otherwise than the export"
printf '%s' '{"command":"check","request":{"OperationType":"two"}}' >"$work/wrong.json"
both 200 POST /v1/command "$auth" --body "$work/wrong.json"
"$host" command - <"$work/wrong.json" >"$work/wrong-host.json" 2>/dev/null
python3 -c 'import json,sys; a=json.load(open(sys.argv[1])); b=json.load(open(sys.argv[2])); sys.exit(a!=b or a["ok"])' \
  "$work/body" "$work/wrong-host.json" || bad "a refused command answers otherwise than the export"
printf '%s' '{"OperationType":"two"}' >"$work/wrong-receipt.json"
both 400 POST /v1/receipts "$auth" --body "$work/wrong-receipt.json"
[[ $(member error) == "$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["error"])' "$work/wrong-host.json")" ]] ||
  bad "a refused receipt's error is not the export's: $(cat "$work/body")"
printf 'not json' >"$work/not-json"
both 400 POST /v1/receipts "$auth" --body "$work/not-json"
printf '%s' '{"command":"settings.get","name":"IAK"}' >"$work/iak.json"
both 200 POST /v1/command "$auth" --body "$work/iak.json"
[[ $(member value) == '***' ]] || bad "settings.get shows the integrator key unasked"
printf '%s' '{"command":"settings.get","name":"IAK","reveal":true}' >"$work/iak-reveal.json"
both 200 POST /v1/command "$auth" --body "$work/iak-reveal.json"
[[ $(member value) == "$integrator_key" ]] || bad "settings.get with reveal does not show the key"

echo "== the routes"
SKIP_PY=1 both 200 GET /v1/connection "$auth"
[[ $(member result.Token) == '***' ]] || bad "the connection check shows the kassaToken"
SKIP_PY=1 both 200 GET '/v1/connection?reveal=1' "$auth"
[[ $(member result.Token) != '***' && -n $(member result.Token) ]] || bad "reveal=1 does not show the kassaToken"
key=sale-$RANDOM$RANDOM
SKIP_PY=1 both 200 POST /v1/receipts "$auth" "Idempotency-Key: $key" --body "$examples/sale-cash.json"
# The operation id is the key as the plug-in makes one of an ExternalGuid: braces and dashes dropped.
[[ $(member result.TransactionId) == "${key//-/}" ]] || bad "the Idempotency-Key is not the receipt's id"
[[ $(header Location) == "/v1/receipts/${key//-/}" ]] || bad "the receipt's Location is $(header Location)"
first_number=$(member result.Check_number)
# Resent with the same key: the journal answers, no second receipt.
"${client[@]}" request POST "$base/v1/receipts" --header "$auth" --header "Idempotency-Key: $key" \
  --body "$examples/sale-cash.json" >"$work/resent"
[[ $(head -1 "$work/resent") == 200 ]] || bad "the resent receipt answered $(head -1 "$work/resent")"
grep -q "\"Check_number\":\"$first_number\"" "$work/resent" || bad "the resent receipt got another number"
both 200 GET "/v1/receipts/$key" "$auth"
[[ $(member row.state) == registered ]] || bad "the journal says $(cat "$work/body")"
SKIP_PY=1 both 200 GET "/v1/receipts/$key?verify=1" "$auth"
[[ $(member verdict) == registered ]] || bad "verify=1 answered $(cat "$work/body")"
both 404 GET /v1/receipts/never-sold "$auth"
both 404 GET '/v1/receipts/a%20b' "$auth"
printf '%s' '{"ExternalGuid":"another"}' >"$work/other-guid.json"
both 400 POST /v1/receipts "$auth" "Idempotency-Key: $key" --body "$work/other-guid.json"
both 400 POST /v1/receipts "$auth" "Idempotency-Key: a b" --body "$examples/sale-cash.json"
printf '%s' '{"operation":1,"sum":5000}' >"$work/deposit.json"
SKIP_PY=1 both 200 POST /v1/cash "$auth" --body "$work/deposit.json"
[[ $(member result.DocumentTypeStr) == Deposit ]] || bad "the deposit answered $(cat "$work/body")"
printf '%s' '{"operation":3,"sum":5000}' >"$work/bad-cash.json"
both 400 POST /v1/cash "$auth" --body "$work/bad-cash.json"
both 200 POST /v1/reports/x "$auth"
[[ $(member result.Status) == Ok ]] || bad "the X report answered $(cat "$work/body")"

echo "== an asynchronous receipt"
async_key=async-$RANDOM$RANDOM
SKIP_PY=1 both 202 POST /v1/receipts "$auth" "Idempotency-Key: $async_key" "Prefer: respond-async" \
  --body "$examples/sale-cash.json"
task=$(member task)
[[ $(header Location) == "/v1/tasks/$task" ]] || bad "the task's Location is $(header Location)"
for _ in $(seq 100); do
  both 200 GET "/v1/tasks/$task" "$auth"
  [[ $(member state) == done ]] && break
  sleep 0.1
done
[[ $(member answer.result.Status) == Ok && $(member status) == 200 ]] || bad "the task ended with $(cat "$work/body")"

echo "== the answer lost after the service registered the receipt, resent with the same key"
lost_key=lost-$RANDOM$RANDOM
control /control/script "$work/script.json" -H 'Content-Type: application/json' \
  -d '{"role":"service","kind":"lose_answer","path":"/api/v1/receipt/create_new_receipt/"}'
SKIP_PY=1 both 502 POST /v1/receipts "$auth" "Idempotency-Key: $lost_key" --body "$examples/sale-cash.json"
[[ $(member result.ErrorCode) == 10006 ]] || bad "the lost answer gave $(cat "$work/body")"
SKIP_PY=1 both 200 POST /v1/receipts "$auth" "Idempotency-Key: $lost_key" --body "$examples/sale-cash.json"
[[ $(member result.TransactionId) == "${lost_key//-/}" ]] || bad "the resend answered $(cat "$work/body")"
created() {
  curl --silent --noproxy '*' "${url[control]}/control/journal?role=service" |
    python3 -c 'import json,sys; key=sys.argv[1].replace("-",""); j=json.load(sys.stdin)
rows=j if isinstance(j,list) else j.get("requests", j.get("journal", []))
print(sum(1 for r in rows if r.get("path","").startswith("/api/v1/receipt/create_new_receipt") and key in r.get("body","")))' "$1"
}
[[ $(created "$lost_key") == 1 ]] || bad "the lost receipt was created $(created "$lost_key") times"

echo "== a client that leaves before its answer"
left_key=left-$RANDOM$RANDOM
control /control/script "$work/script.json" -H 'Content-Type: application/json' \
  -d '{"role":"service","kind":"slow","delay_ms":800,"path":"/api/v1/receipt/create_new_receipt/"}'
"${client[@]}" leave "$base" "$token" "$left_key" "$examples/sale-cash.json"
for _ in $(seq 100); do
  curl --silent --noproxy '*' -H "$auth" -o "$work/body" "$base/v1/receipts/$left_key"
  [[ $(member row.state 2>/dev/null) == registered ]] && break
  sleep 0.1
done
[[ $(member row.state) == registered ]] || bad "the receipt of the client that left is $(cat "$work/body")"

echo "== 20 clients at once"
control /control/script "$work/script.json" -H 'Content-Type: application/json' \
  -d '{"role":"service","kind":"slow","delay_ms":100,"times":20,"path":"/api/v1/receipt/create_new_receipt/"}'
"${client[@]}" crowd "$base" "$token" 20 "$examples/sale-cash.json" >"$work/crowd" || bad "$(grep FAILED "$work/crowd")"
head -1 "$work/crowd" | sed 's/^/    /'
while read -r crowd_key; do
  [[ $(created "$crowd_key") == 1 ]] || bad "$crowd_key was created $(created "$crowd_key") times"
done < <(grep '^crowd-' "$work/crowd")

echo "== the metrics and the status page"
# A token renewal whose answer the terminal holds back 700 ms: the API log times it, and the terminal's
# histogram holds it above 0.5 s while every other exchange of the terminal took less.
printf '%s' "{\"command\":\"token\",\"token\":\"$system_token\"}" >"$work/system-token.json"
printf '%s' '{"command":"token.refresh"}' >"$work/refresh.json"
control /control/script "$work/script.json" -H 'Content-Type: application/json' \
  -d '{"role":"terminal","kind":"slow","delay_ms":700,"path":"/v3/refresh"}'
SKIP_PY=1 both 200 POST /v1/command "$auth" --body "$work/system-token.json"
SKIP_PY=1 both 200 POST /v1/command "$auth" --body "$work/refresh.json"
[[ $(member result.Status) == Ok ]] || bad "the token renewal answered $(cat "$work/body")"
# series NAME: the value of one sample of the last /metrics answer (empty when there is none).
series() { awk -v name="$1" '$1 == name { print $2 }' "$work/body"; }
exchanges='quorvel_exchange_duration_seconds'
for round in 1 2; do
  both 200 GET /metrics "$auth"
  terminal_count=$(series "${exchanges}_count{party=\"terminal\"}")
  # register, regStatus (the set-up's, in quorvel-host) and refresh (the service's own process)
  [[ $terminal_count == 3 ]] || bad "scrape $round: the terminal's exchanges counted $terminal_count, not 3"
  [[ $(series "${exchanges}_bucket{party=\"terminal\",le=\"0.5\"}") == 2 &&
    $(series "${exchanges}_bucket{party=\"terminal\",le=\"1\"}") == 3 ]] ||
    bad "the slow renewal is not in the terminal's histogram: $(grep "^$exchanges.*terminal" "$work/body")"
  (($(series "${exchanges}_count{party=\"service\"}") > 20)) || bad "the service's exchanges are not counted"
done
grep -Eq '^quorvel_receipts_total\{result="Ok",error_code=""\} [0-9]+$' "$work/body" || bad "no receipt counter"
grep -Eq '^quorvel_receipts_total\{result="Error",error_code="10006"\} 1$' "$work/body" || bad "no 10006 counter"
for series in quorvel_journal_usable quorvel_journal_open_rows quorvel_kassa_token_expiry_timestamp_seconds \
  quorvel_api_log_bytes quorvel_build_info quorvel_service_request_duration_seconds_bucket; do
  grep -q "^$series" "$work/body" || bad "/metrics has no $series"
done
both 200 GET /
grep -q 'Состояние кассы' "$work/body" || bad "the status page is not there"
[[ $(header Content-Security-Policy) == *"default-src 'self'"* ]] || bad "the status page has no CSP"
both 200 GET /status.js
both 200 GET /status.css
grep -Eq 'https?://' "$work/body" && bad "the status page's style names an outside address"

echo "== the queue's bound"
stop_service
serve --queue 1
control /control/script "$work/script.json" -H 'Content-Type: application/json' \
  -d '{"role":"service","kind":"slow","delay_ms":1500,"path":"/api/v1/receipt/create_new_receipt/"}'
statuses=()
for i in 1 2 3; do
  curl --silent --noproxy '*' -D "$work/headers" -o "$work/body" -w '%{http_code}' -H "$auth" -H 'Prefer: respond-async' \
    -H "Idempotency-Key: bound-$RANDOM$i" --data-binary "@$examples/sale-cash.json" "$base/v1/receipts" >"$work/status"
  statuses+=("$(cat "$work/status")")
  # The first one must be running before the next comes, so the queue holds the second only.
  ((i == 1)) && sleep 0.3
done
[[ ${statuses[*]} == "202 202 503" ]] || bad "three receipts behind a queue of one: ${statuses[*]}"
[[ $(header Retry-After) =~ ^[0-9]+$ ]] || bad "the 503 has no Retry-After"

echo "== SIGTERM during a receipt"
control /control/script "$work/script.json" -H 'Content-Type: application/json' \
  -d '{"role":"service","kind":"slow","delay_ms":1000,"path":"/api/v1/receipt/create_new_receipt/"}'
sleep 3 # the receipts of the bound test are done
curl --silent --noproxy '*' -o "$work/term-answer" -w '%{http_code}' -H "$auth" -H "Idempotency-Key: term-$RANDOM" \
  --data-binary "@$examples/sale-cash.json" "$base/v1/receipts" >"$work/term-status" &
curl_pid=$!
sleep 0.4
started=$SECONDS
kill -TERM "$service_pid"
wait "$service_pid"
code=$?
service_pid=
wait "$curl_pid"
((SECONDS - started <= 5)) || bad "the service took $((SECONDS - started)) s to end"
((code == 0)) || bad "the service ended with $code on SIGTERM"
[[ $(cat "$work/term-status") == 200 ]] || bad "the running receipt's client got $(cat "$work/term-status"): $(cat "$work/term-answer")"

if ((failed)); then
  echo "service log:"
  cat "$work/service.log"
  exit 1
fi
echo "every route and refusal answered as it should"
