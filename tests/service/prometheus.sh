#!/usr/bin/env bash
# Debian's Prometheus scrapes quorvel-service on loopback with the bearer token, and the receipt counter
# and the terminal's answer times are read back through Prometheus's own query API:
#   prometheus.sh HOST EMULATOR SERVICE WORKDIR [PROMETHEUS]
# PROMETHEUS defaults to /usr/bin/prometheus (./run.sh's test stages install it); without it the test
# fails.
set -uo pipefail
prometheus=${5:-/usr/bin/prometheus}

[[ -x $prometheus ]] || { echo "FAILED: no Prometheus at $prometheus (Debian's package prometheus; ./run.sh setup installs it)"; exit 1; }

# shellcheck source=till_service.sh
source "$(dirname "$0")/till_service.sh"
serve
sell prometheus-$RANDOM$RANDOM
sell prometheus-$RANDOM$RANDOM

# Prometheus on a free loopback port with its own configuration and storage; it scrapes every second.
mkdir -p "$work/prometheus"
"$service" --token >"$work/prometheus/token"
port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
cat >"$work/prometheus/prometheus.yml" <<YAML
global:
  scrape_interval: 1s
  scrape_timeout: 1s
scrape_configs:
  - job_name: quorvel-service
    authorization:
      credentials_file: $work/prometheus/token
    static_configs:
      - targets: ["$authority"]
YAML
"$prometheus" --config.file="$work/prometheus/prometheus.yml" --storage.tsdb.path="$work/prometheus/data" \
  --web.listen-address="127.0.0.1:$port" >"$work/prometheus/log" 2>&1 &
prometheus_pid=$!
trap 'kill -TERM "$prometheus_pid" 2>/dev/null; wait "$prometheus_pid" 2>/dev/null; stop_service; stop_emulator' EXIT

# query EXPRESSION: the value of the first sample Prometheus answers for it, empty while it has none.
query() {
  curl --silent --noproxy '*' --max-time 5 --get --data-urlencode "query=$1" "http://127.0.0.1:$port/api/v1/query" |
    python3 -c 'import json, sys
a = json.load(sys.stdin)
r = a["data"]["result"] if a.get("status") == "success" else []
print(r[0]["value"][1] if r else "")' 2>/dev/null
}
# Until the scrapes are in Prometheus's storage, a bounded wait (scrapes come every second).
receipts='quorvel_receipts_total{job="quorvel-service",result="Ok",error_code=""}'
got=
for ((tries = 0; tries < 300; tries++)); do
  got=$(query "$receipts")
  [[ -n $got ]] && break
  kill -0 "$prometheus_pid" 2>/dev/null || break
  sleep 0.1
done
failed=0
bad() {
  echo "FAILED: $*"
  failed=1
}
[[ $got == 2 ]] || bad "Prometheus read $receipts as \"$got\", not 2"
[[ $(query 'up{job="quorvel-service"}') == 1 ]] || bad "Prometheus does not see the service up"
# register and regStatus of the set-up: the terminal's exchanges in today's API log
terminal='quorvel_exchange_duration_seconds_count{job="quorvel-service",party="terminal"}'
[[ $(query "$terminal") == 2 ]] || bad "Prometheus read $terminal as \"$(query "$terminal")\", not 2"
[[ $(query 'quorvel_journal_usable') == 1 ]] || bad "Prometheus does not read the journal as usable"
if ((failed)); then
  echo "Prometheus's log:"
  cat "$work/prometheus/log"
  echo "its targets: $(curl --silent --noproxy '*' "http://127.0.0.1:$port/api/v1/targets")"
  exit 1
fi
echo "Prometheus read the receipts ($got), the terminal's exchanges and the journal's state after $((tries / 10)).$((tries % 10)) s"
