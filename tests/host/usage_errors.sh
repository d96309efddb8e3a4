#!/usr/bin/env bash
# quorvel-host refuses what it cannot pass on faithfully, before it loads anything, and says why:
#   usage_errors.sh HOST
# Each case: the exit code, a pattern the message must match, the arguments. Standard output stays empty.
set -uo pipefail
host=$1
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
# Should a case reach the plug-in after all, it writes into a profile of its own, not the user's.
mkdir -p "$dir/home/.config" "$dir/home/Documents"
export HOME=$dir/home XDG_CONFIG_HOME=$dir/home/.config XDG_DOCUMENTS_DIR=$dir/home/Documents
not_a_library=$dir/libnot.so
echo 'not a library' >"$not_a_library"
echo '{"OperationType": 2, "Product": [{"Name": "Хлеб", "Quantity": "2"}]}' >"$dir/quantity-as-text.json"
echo '{"OperationType": 2, "KaspiOperationId": "714285371"}' >"$dir/kaspi.json"

cases=(
  '2|no command given'
  '2|unknown command "sell"|sell'
  '2|unknown option --libary|--libary x connect'
  '2|unknown option --bogus|--bogus'
  '2|unknown option -x|-x report X'
  '2|"12,50" is not an amount|cash 1 12,50'
  '2|"1e3" is not an amount|cash 1 1e3'
  '2|"nan" is not an amount|cash 2 nan'
  '2|the amount is missing|cash 1'
  '2|the operation is 1 \(deposit\) or 2 \(withdrawal\), not "3"|cash 3 10'
  '2|one UTF-16 code unit.*"XZ"|report XZ'
  '2|one UTF-16 code unit|report 😀'
  '2|cannot read /nonexistent/receipt.json: No such file|check /nonexistent/receipt.json'
  "2|Product\\[0\\]\\.Quantity: a number is expected|check $dir/quantity-as-text.json"
  "2|KaspiOperationId and RoundType are not part of the older declaration|check --older $dir/kaspi.json"
  "2|holds no valid JSON|check $not_a_library"
  '2|unexpected "extra"|connect extra'
  '2|the limit is a whole number from 1 to 1000, not "1001"|log records LogApi_TQuorvel 1001'
  '2|journal: list or verify is missing|journal'
  '2|journal: list or verify, not "show"|journal show'
  '2|journal: the operation id is missing|journal verify'
  '2|journal: unexpected "extra"|journal verify OPID extra'
  '2|journal: the state is missing|journal list --state'
  '2|journal: the day is missing|journal list --state failed --since'
  '2|journal: unexpected "--until"|journal list --until 2026-12-14'
  # Usage is checked before the plug-in is loaded.
  '2|is not an amount|--library /nonexistent/libquorvel.so cash 1 abc'
  '3|cannot load the plug-in /nonexistent/libquorvel.so|--library /nonexistent/libquorvel.so connect'
  "3|cannot load the plug-in $not_a_library|--library $not_a_library report X"
  '3|has no export Quorvel_Report|--library libm.so.6 report X'
)

failed=0
for case in "${cases[@]}"; do
  IFS='|' read -r code pattern words <<<"$case"
  read -r -a args <<<"$words"
  "$host" "${args[@]}" >"$dir/out" 2>"$dir/err" </dev/null
  got=$?
  if [[ $got != "$code" ]] || ! grep -Eq -- "$pattern" "$dir/err" || [[ -s $dir/out ]]; then
    echo "FAILED: quorvel-host $words: exit $got (want $code), stderr: $(cat "$dir/err"), stdout: $(cat "$dir/out")"
    failed=1
  fi
done

# Input that holds one JSON document and more after it: refused before anything is loaded (the parser
# would stop at a NUL, and the plug-in takes a C string). Blanks after the document pass, and so does
# anything else after a request for the plug-in, which judges it (here it cannot be loaded: exit 3).
# Each case: the exit code, a pattern the message (or the output) must match, the input as printf
# writes it (to standard input, or to FILE when the arguments name it), the arguments.
sale='{"OperationType": 2}'
input_cases=(
  "2|standard input: bytes follow the JSON document \\(a NUL byte at offset 20\\)|$sale\\0garbage|check -"
  "2|standard input: bytes follow the JSON document; only blanks may follow it|$sale\\n$sale|check -"
  "2|standard input: bytes follow the JSON document; only blanks may follow it|$sale x|check -"
  "2|standard input holds no valid JSON|\\0$sale|check -"
  "2|FILE: bytes follow the JSON document \\(a NUL byte at offset 20\\)|$sale\\0|check FILE"
  "2|standard input: bytes follow the JSON document \\(a NUL byte at offset 21\\)|{\"FiscalNumber\": \"1\"}\\0x|copy --json -"
  "2|FILE: bytes follow the JSON document \\(a NUL byte at offset 20\\)|$sale\\0x|field FILE OperationType"
  '2|standard input holds a NUL byte at offset 21, where the request would end for the plug-in|{"command":"version"}\0{"command":"check"}|command -'
  "3|cannot load the plug-in|$sale \\r\\n\\t|--library /nonexistent/libquorvel.so check -"
  '3|cannot load the plug-in|{"command":"version"} x|--library /nonexistent/libquorvel.so command -'
  "0|^2\$|$sale\\n\\n|field FILE OperationType"
  '0|^b$|{"Sale_items":[{"Name":"a"},{"Name":"b"}],"Kassa":{"Shift":7}}|field FILE Sale_items[1].Name'
  '0|^7$|{"Sale_items":[{"Name":"a"},{"Name":"b"}],"Kassa":{"Shift":7}}|field FILE Kassa.Shift'
  '1|has no Sale_items\[2\]|{"Sale_items":[{"Name":"a"},{"Name":"b"}]}|field FILE Sale_items[2]'
  "2|is not a path like Kassa.Shift|$sale|field FILE Sale_items[x].Name"
  "2|is not a path like Kassa.Shift|$sale|field FILE Kassa..Shift"
)
for case in "${input_cases[@]}"; do
  IFS='|' read -r code pattern bytes words <<<"$case"
  # shellcheck disable=SC2059 # the bytes are a printf format on purpose
  printf -- "$bytes" >"$dir/input"
  pattern=${pattern//FILE/$dir/input}
  read -r -a args <<<"${words//FILE/$dir/input}"
  "$host" "${args[@]}" >"$dir/out" 2>"$dir/err" <"$dir/input"
  got=$?
  if [[ $got != "$code" ]] || ! grep -Eq -- "$pattern" "$dir/err" "$dir/out"; then
    echo "FAILED: quorvel-host $words < $bytes: exit $got (want $code), stderr: $(cat "$dir/err")"
    failed=1
  fi
done
exit $failed
