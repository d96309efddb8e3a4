# What the scripts that drive quorvel-host against the emulator share: a profile of their own, the
# emulator on loopback, one call of the host per step, and a till set up with a registered integration.
# Sourced by demo.sh and desktop.sh, which set host, emulator, work and examples first.

# A profile of its own: the plug-in's store, API log and settings log all land under WORKDIR, never in
# the user's real settings.
rm -rf "$work"
mkdir -p "$work/home/.config" "$work/home/Documents"
work=$(cd "$work" && pwd)
export HOME=$work/home XDG_CONFIG_HOME=$work/home/.config XDG_DOCUMENTS_DIR=$work/home/Documents

say() { printf '\n==> %s\n' "$*"; }
fail() {
  printf '\n%s: %s\n' "$(basename "$0" .sh)" "$*" >&2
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
trap 'stop_service; stop_emulator' EXIT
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

# ---- the till service ------------------------------------------------------------------------------

service_pid=
stop_service() {
  if [[ -n $service_pid ]] && kill -0 "$service_pid" 2>/dev/null; then
    kill -TERM "$service_pid" 2>/dev/null || true
    wait "$service_pid" 2>/dev/null || true
  fi
  service_pid=
}

# start_service SERVICE [ARGS...]: quorvel-service on a free port of 127.0.0.1, on this profile; sets
# service_url once it says "ready".
start_service() {
  local program=$1 out=$work/service.out
  shift
  : >"$out"
  "$program" --port 0 "$@" >"$out" 2>>"$work/service.log" &
  service_pid=$!
  local tries
  for ((tries = 0; tries < 200; tries++)); do
    if grep -q '^ready$' "$out"; then
      service_url=$(sed -n 's/^listening //p' "$out")
      return 0
    fi
    kill -0 "$service_pid" 2>/dev/null || break
    sleep 0.1
  done
  fail "quorvel-service did not start: $(cat "$work/service.log")"
}

# ---- the host --------------------------------------------------------------------------------------

step=0
# run NAME ARGS...: one call of quorvel-host; its JSON goes to WORKDIR/NN-NAME.json and is shown. Exit
# code 4 is a result with Status "Error": the caller reads the result.
run() {
  local name=$1 code=0
  shift
  step=$((step + 1))
  result=$(printf '%s/%02d-%s.json' "$work" "$step" "$name")
  "$host" "$@" >"$result" || code=$?
  ((code == 0 || code == 4)) || fail "quorvel-host $* ended with code $code"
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

# set_up_till: the settings of a till that talks to the emulator, an integration registered and
# approved, its tokens fetched. TOUT may be given first (default 3000).
set_up_till() {
  local timeout=${1:-3000}
  say "Settings of the demo profile in $HOME (quorvel-host config set)"
  settings=(
    WEB "${url[service]}"
    PIN "$terminal_address"
    ZNK 30001234
    NAM "ТОО «Тестовая организация»"
    BIN 123456789012
    TOUT "$timeout"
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
}
