#!/usr/bin/env bash
# cmake --install into a scratch prefix: the command through its link in
# bin/, beside the engine and the plug-ins; the library's SONAME and its
# versioned exports; the manual page renders; the bash completion completes
# options and their values.
set -euo pipefail
build=$1
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null
fail() { echo "install: $*"; exit 1; }
[ -L "$prefix/bin/trawl" ] || fail "no link bin/trawl"
libexec=$(dirname "$(readlink -f "$prefix/bin/trawl")")
for file in trawl libtrawl.so ArqZip40.dll ArqTar40.dll ArqGZip40.dll ArqSqx40.dll; do
  [ -f "$libexec/$file" ] || fail "no $file beside the command"
done
# The library programs link: libtrawl.so.1 in lib/, a link to the one
# beside the plug-ins, exporting the ten exports and the search API only,
# each in the version node TRAWL_1.
library=$prefix/lib/libtrawl.so.1
[ -L "$library" ] && [ "$(readlink -f "$library")" = "$(readlink -f "$libexec/libtrawl.so")" ] ||
  fail "lib/libtrawl.so.1 is not a link to the engine beside the command"
soname=$(objdump -p "$library" | sed -n 's/^ *SONAME *//p')
[ "$soname" = libtrawl.so.1 ] || fail "the SONAME is '$soname'"
exported=$(objdump -T "$library" | awk '$0 !~ /\*UND\*/ && NF >= 6 && $1 ~ /^[0-9a-f]+$/ {print $(NF-1), $NF}')
printf '%s\n' "$exported" | grep -qx 'TRAWL_1 InitSingleSearchRun' || fail "no InitSingleSearchRun@TRAWL_1"
stray=$(printf '%s\n' "$exported" |
  grep -Evx 'TRAWL_1 (DoneSearchRun|FreeHitList|GetSearchStatus|InitSingleSearchRun|RunSingleSearchRun|Set[A-Za-z]+Proc|trawl_[a-z0-9_]+|TRAWL_1)' ||
  true)
[ -z "$stray" ] || fail "exported beyond TRAWL_1's ten exports and trawl_*: $stray"
printf 'an invoice\nno reminder\n' > "$prefix/t.txt"
out=$("$prefix/bin/trawl" 'invoice AND NOT payment' "$prefix/t.txt") || fail "the installed command failed"
[ "$out" = "1:an invoice" ] || fail "unexpected output: $out"
# The command names its own directory as the plug-ins' one
# (trawl_set_plugin_directory): with the engine reached through a link from
# a directory without plug-ins, the plug-ins beside the command still serve.
mkdir -p "$prefix/engine" "$prefix/command/inbox"
cp "$(readlink -f "$libexec/libtrawl.so")" "$prefix/engine/"
ln -s "../engine/$(basename "$(readlink -f "$libexec/libtrawl.so")")" "$prefix/command/libtrawl.so"
cp "$libexec/trawl" "$libexec"/Arq*40.dll "$prefix/command/"
printf 'invoice 42\n' > "$prefix/command/inbox/msg.txt"
(cd "$prefix/command" && zip -q -X mail.zip inbox/msg.txt)
out=$("$prefix/command/trawl" invoice "$prefix/command/mail.zip::inbox/msg.txt" 2>&1) ||
  fail "the command did not load the plug-ins beside it: $out"
[ "$out" = "1:invoice 42" ] || fail "unexpected member output: $out"
page="$prefix/share/man/man1/trawl.1"
[ -f "$page" ] || fail "no manual page"
groff -man -Tascii -P-cbou "$page" 2>/dev/null | grep -q "EXIT STATUS" || fail "the manual page does not render"
completion="$prefix/share/bash-completion/completions/trawl"
[ -f "$completion" ] || fail "no bash completion"
got=$(bash -c 'source "$1"; COMP_WORDS=(trawl --col); COMP_CWORD=1; _trawl; echo "${COMPREPLY[*]}"' _ "$completion")
[ "$got" = "--color --colour" ] || fail "completing --col gave: $got"
got=$(bash -c 'source "$1"; COMP_WORDS=(trawl --sort p); COMP_CWORD=2; _trawl; echo "${COMPREPLY[*]}"' _ "$completion")
[ "$got" = "path" ] || fail "completing --sort p gave: $got"
got=$(bash -c 'source "$1"; COMP_WORDS=(trawl --encoding u); COMP_CWORD=2; _trawl; echo "${COMPREPLY[*]}"' _ "$completion")
[ "$got" = "utf8 utf16" ] || fail "completing --encoding u gave: $got"
got=$(bash -c 'source "$1"; COMP_WORDS=(trawl --fix); COMP_CWORD=1; _trawl; echo "${COMPREPLY[*]}"' _ "$completion")
[ "$got" = "--fixed-strings" ] || fail "completing --fix gave: $got"
echo "1 passed, 0 failed"
