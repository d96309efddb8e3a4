# Sourced by the Wine tests of the archive's programs: quorvel-emulator (the Linux build) on loopback
# and a folder laid out as the release archive holds the programs, beside quorvel.dll.
# Needs $wine, $dll, $emulator and the programs to copy in $programs; sets $till (the folder, of a
# Cyrillic name: the words of the command line and the file names reach the programs as UTF-8) and
# $failed, and gives host, expect and set_up_till. The caller's EXIT trap calls cleanup.
: "${WINEPREFIX:?a throw-away WINEPREFIX is needed}"
export WINEDEBUG=-all
work=$(mktemp -d)
forget_till() { "$wine" reg delete 'HKCU\Software\Tolvane' /f >/dev/null 2>&1 || true; }
# Nothing of this Wine session stays for the next test: a wineserver still running without a display
# would keep the windows' test from showing any.
cleanup() {
  stop_emulator
  forget_till
  "$(dirname "$wine")/wineserver" -w || true
  rm -rf "$work"
}
source "$(dirname "${BASH_SOURCE[0]}")/start_emulator.sh"

till="$work/касса"
mkdir -p "$till"
cp "${programs[@]}" "$dll" "$till/"
windows() { printf 'Z:%s' "${1//\//\\}"; }
forget_till

failed=0
out=$work/out.json err=$work/err.txt
# host CODE ARGS...: runs quorvel-host.exe; its exit code must be CODE.
host() {
  local want=$1 code=0
  shift
  "$wine" "$till/quorvel-host.exe" "$@" >"$out" 2>"$err" </dev/null || code=$?
  if ((code != want)); then
    echo "not ok - quorvel-host.exe $* ended with $code, not $want"
    sed 's/^/    /' "$err" "$out" | head -n 20
    failed=1
    return 1
  fi
}
# expect WHAT TEXT...: every TEXT is in the last standard output.
expect() {
  local what=$1 text
  shift
  for text in "$@"; do
    if ! grep -qF -- "$text" "$out"; then
      echo "not ok - $what: no $text in"
      sed 's/^/    /' "$out" | head -n 20
      failed=1
      return 0
    fi
  done
  echo "ok - $what"
}

till_name='ТОО «Тестовая организация»'
# The till's settings, the integrator key, the integration registered (the emulator's manager approves
# at once) and its tokens fetched, all with quorvel-host.exe.
set_up_till() {
  local pair
  for pair in "WEB=${url[service]}" "PIN=$terminal" ZNK=30001234 "NAM=$till_name" BIN=123456789012 TOUT=3000 \
    SCN=0; do
    host 0 config set "${pair%%=*}" "${pair#*=}" || true
  done
  host 0 iak set wine-integrator-key || true
  host 0 --system-token wine-system-token register start && expect "register start" '"Status": "Ok"'
  host 0 --system-token wine-system-token register fetch && expect "register fetch" '"Status": "Ok"'
}
