# Sourced by the Wine test scripts: starts quorvel-emulator (the Linux build) on a random 127.x
# address and fills the array url (service, terminal, control) and terminal (the terminal's address).
# Needs $emulator and $work; the caller's EXIT trap calls stop_emulator.
emulator_pid=
stop_emulator() {
  [[ -n $emulator_pid ]] && kill "$emulator_pid" 2>/dev/null && wait "$emulator_pid" 2>/dev/null
  emulator_pid=
}

declare -A url=()
for attempt in 1 2 3 4 5; do
  address=127.$((64 + RANDOM % 64)).$((RANDOM % 256)).$((1 + RANDOM % 254))
  coproc EMULATOR {
    exec "$emulator" --terminal-host "$address" --integrator-key wine-integrator-key --auto-approve \
      --polls-before-final 0 --poll-interval 1 2>>"$work/emulator.log"
  }
  emulator_pid=$EMULATOR_PID
  url=()
  while IFS=' ' read -r -t 20 -u "${EMULATOR[0]}" role address_url; do
    [[ $role == ready ]] && break 2
    url[$role]=$address_url
  done
  stop_emulator
done
[[ -n $emulator_pid ]] || { cat "$work/emulator.log" >&2; echo "the emulator did not start" >&2; exit 1; }
terminal=${url[terminal]#http://}
terminal=${terminal%:8080}
