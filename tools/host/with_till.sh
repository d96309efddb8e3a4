#!/usr/bin/env bash
# Runs a program as a till of its own against the emulated outside parties on loopback:
#   with_till.sh HOST EMULATOR WORKDIR PROGRAM [ARGS...]
# HOST (quorvel-host) sets the till up: settings, integrator key, a registered integration with its
# tokens. PROGRAM then runs with HOME and the XDG folders in WORKDIR, so the plug-in it loads finds that
# till; its exit code is the script's. WORKDIR is emptied first.
set -euo pipefail

if (($# < 4)); then
  echo "usage: $0 HOST EMULATOR WORKDIR PROGRAM [ARGS...]" >&2
  exit 2
fi
host=$1
emulator=$2
work=$3
shift 3

# shellcheck source=till.sh
source "$(dirname "$0")/till.sh"

start_emulator
terminal_address=${url[terminal]#http://}
terminal_address=${terminal_address%:8080}
set_up_till 3000 >"$work/set-up.log" || {
  cat "$work/set-up.log" >&2
  exit 1
}

say "$*"
status=0
"$@" || status=$?
stop_emulator
exit "$status"
