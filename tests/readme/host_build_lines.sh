#!/usr/bin/env bash
# The README's lines that build hosts against the build tree, run as they stand:
#   host_build_lines.sh README SOURCE BUILD WORKDIR
# The block of "Building a host against the library" runs in WORKDIR, which holds the sources'
# include/, tests/, examples/ and tools/, and as build/ the folders of BUILD the lines name; only
# `./run.sh build` is left out (the build is there already). Every line must succeed.
set -euo pipefail
readme=$1
source_dir=$2
build=$3
rm -rf "$4"
mkdir -p "$4/build/tools"
work=$(cd "$4" && pwd)
for folder in include tests examples tools; do ln -s "$source_dir/$folder" "$work/$folder"; done
for folder in include src tools/host tools/emulator; do ln -s "$build/$folder" "$work/build/$folder"; done
export HOME=$work/home XDG_CONFIG_HOME=$work/home/.config XDG_DOCUMENTS_DIR=$work/home/Documents
mkdir -p "$HOME"

awk '/^## Building a host against the library/ {section = 1; next} /^## / {section = 0}
     section && /^```sh$/ {inside = 1; next} inside && /^```$/ {exit} inside' "$readme" |
  grep -v '^\./run\.sh build' >"$work/lines.sh"
grep -q 'examples/c/host.c' "$work/lines.sh" || { echo "the README's block builds no example host"; exit 1; }
cat "$work/lines.sh"
cd "$work"
bash -euo pipefail -x lines.sh
