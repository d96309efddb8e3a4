#!/usr/bin/env bash
# The receipt's CPU in instructions, as callgrind counts them (the same count for the same binary and
# input, whatever else the machine does): one receipt of 100 lines through the plug-in on its own
# thread (the service session's IntMoneyCheck with everything it calls), beside the same exchanges of a bare
# libcurl loop in the same run.
#   instructions.sh BENCH_BINARY
set -euo pipefail
bench=$1
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
valgrind --tool=callgrind --callgrind-out-file="$out/cg.out" "$bench" \
  --benchmark_filter='ReceiptOverhead/token_checked:0' >"$out/run.log" 2>&1 || {
  tail -20 "$out/run.log" >&2
  exit 1
}
callgrind_annotate --inclusive=yes --tree=caller "$out/cg.out" >"$out/tree.txt" 2>/dev/null
# "<cost> (<share>)  < <caller> (<calls>x)" lines just above "*  <function>": the function's inclusive
# cost and the calls into it.
per_call() {
  awk -v name="$1" '
    /^ *[0-9,]+ .*  < / { line = $0; sub(/^ +/, "", line); split(line, f, " "); cost = f[1]; gsub(",", "", cost)
                          if (match(line, /\(([0-9,]+)x\)/)) { c = substr(line, RSTART + 1, RLENGTH - 3); gsub(",", "", c); calls += c } }
    /^ *[0-9,]+ .*  \*  / { if (index($0, name) > 0) { total = $1; gsub(",", "", total); found = 1; exit } calls = 0 }
    END { if (found && calls > 0) printf "%.0f %d\n", total / calls, calls; else print "0 0" }' "$out/tree.txt"
}
read -r plugin receipts < <(per_call "quorvel::TServiceSession::IntMoneyCheck(")
read -r exchange exchanges < <(per_call "BareClient::Exchange(")
bare=$((exchange * 3))
printf 'receipt_instructions=%s (goal <= 2000000)  bare_loop_instructions=%s  ratio=%s  (%s receipts, %s bare exchanges)\n' \
  "$plugin" "$bare" "$(awk -v a="$plugin" -v b="$bare" 'BEGIN { if (b > 0) printf "%.1f", a / b }')" "$receipts" "$exchanges"
# A function renamed or moved must not read as a receipt that costs nothing.
if [ "$receipts" -eq 0 ] || [ "$exchanges" -eq 0 ]; then
  echo "instructions.sh: no receipt or no bare exchange found in the profile" >&2
  exit 1
fi
