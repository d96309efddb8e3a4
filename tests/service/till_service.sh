# What the service's tests share: the emulator, a till set up against it on a profile of its own, and
# quorvel-service on a free port of that profile. Sourced by service.sh, prometheus.sh and
# status_page.sh, whose first arguments are HOST EMULATOR SERVICE WORKDIR.
host=$1
emulator=$2
service=$3
work=$4
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
examples=$(cd "$here/../../examples" && pwd)

# shellcheck source=../../tools/host/till.sh
source "$here/../../tools/host/till.sh"

start_emulator
terminal_address=${url[terminal]#http://}
terminal_address=${terminal_address%:8080}
set_up_till 3000 >"$work/set-up.log" 2>&1 || fail "the till could not be set up: $(cat "$work/set-up.log")"

# serve [ARGS...]: the service on this profile; sets base and authority.
serve() {
  start_service "$service" "$@"
  base=$service_url
  authority=${base#http://}
}

# sell KEY: one cash sale through POST /v1/receipts under that Idempotency-Key; fails unless it is "Ok".
sell() {
  local status
  status=$(curl --silent --noproxy '*' --max-time 60 -o "$work/sale.json" -w '%{http_code}' \
    -H "Authorization: Bearer $("$service" --token)" -H "Idempotency-Key: $1" \
    --data-binary "@$examples/sale-cash.json" "$base/v1/receipts")
  [[ $status == 200 ]] || fail "the sale $1 answered $status: $(cat "$work/sale.json")"
}
