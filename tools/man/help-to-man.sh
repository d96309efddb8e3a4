#!/usr/bin/env bash
# A manual page from a program's own --help text, so the two never say different things:
#   help-to-man.sh PROGRAM NAME VERSION SUMMARY OUT
# The help text keeps its layout (its columns and indents) in the page's DESCRIPTION.
set -euo pipefail
program=$1 name=$2 version=$3 summary=$4 out=$5
help=$("$program" --help)
# roff: a backslash is written \e, and a line that starts with a dot or an apostrophe gets \& before it.
escaped=$(sed -e 's/\\/\\e/g' -e "s/^\\([.']\\)/\\\\\\&\\1/" <<<"$help")
{
  printf '.TH %s 1 "" "Quorvel %s" "Quorvel"\n' "$(tr '[:lower:]' '[:upper:]' <<<"$name")" "$version"
  printf '.SH NAME\n%s \\- %s\n' "$name" "$summary"
  printf '.SH DESCRIPTION\n.nf\n%s\n.fi\n' "$escaped"
  printf '.SH SEE ALSO\nThe README and the reference (/usr/share/doc/quorvel/reference.md) of Quorvel.\n'
} >"$out"
