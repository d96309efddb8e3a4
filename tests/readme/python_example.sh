#!/usr/bin/env bash
# The README's Python example, run as it stands against the plug-in of this build:
#   python_example.sh README LIBRARY
# Only the library's path is put in place of build/src/libquorvel.so. The example must print the
# plug-in's answer to "version", and free it.
set -euo pipefail
readme=$1
library=$2
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
# The plug-in opens its log under the documents folder as it loads: a home of the test's own.
export HOME=$dir/home XDG_CONFIG_HOME=$dir/home/.config XDG_DOCUMENTS_DIR=$dir/home/Documents
mkdir -p "$HOME"
awk '/^```python$/ {inside = 1; next} /^```$/ {inside = 0} inside' "$readme" >"$dir/example.py"
[[ -s $dir/example.py ]] || { echo "the README holds no python block"; exit 1; }
sed -i "s|\"build/src/libquorvel.so\"|\"$library\"|" "$dir/example.py"
output=$(python3 "$dir/example.py")
echo "$output"
[[ $output == "{'ok': True, 'version': '"*"'}" ]]
