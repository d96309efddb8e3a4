#!/usr/bin/env bash
# The record exports under Wine: quorvel-emulator (the Linux build) on loopback, wine_records.exe calling
# quorvel.dll's C++ exports against it.
#   wine_records.sh WINE WINE_RECORDS_EXE QUORVEL_DLL EMULATOR
# WINEPREFIX must name a throw-away prefix (run.sh makes one).
set -euo pipefail
wine=$1 host=$2 dll=$3 emulator=$4
: "${WINEPREFIX:?a throw-away WINEPREFIX is needed}"
work=$(mktemp -d)
cleanup() {
  stop_emulator
  rm -rf "$work"
}
trap cleanup EXIT
source "$(dirname "$0")/start_emulator.sh"

WINEDEBUG=-all "$wine" "$host" "Z:${dll//\//\\}" "${url[service]}" "$terminal"
