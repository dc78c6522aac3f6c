#!/usr/bin/env bash
# Checks trawl.dll's file format (pei-i386 for the 32-bit DLL, pei-x86-64 for
# the 64-bit one), its export table (the ten names, undecorated, ordinals 1-10
# in alphabetical order) and import table (Windows system DLLs only).
set -euo pipefail
objdump=$1 dll=$2 format=$3
dump=$("$objdump" -p "$dll")
actual_format=$(printf '%s\n' "$dump" | sed -n 's/.*file format \(.*\)$/\1/p' | head -n 1)
if [ "$actual_format" != "$format" ]; then
  echo "file format is '$actual_format', not $format"; exit 1
fi
expected="1 DoneSearchRun
2 FreeHitList
3 GetSearchStatus
4 InitSingleSearchRun
5 RunSingleSearchRun
6 SetSearchProgressProc
7 SetSearchResProc
8 SetSetDirNameProc
9 SetSetFileNameProc
10 SetSkipFileProc"
# Rows of the "[Ordinal/Name Pointer] Table": "[   0] +base[   1] 0000 Name", or
# "[   0] Name" with the index into the address table, to which the base is added.
actual=$(printf '%s\n' "$dump" | sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' |
  sed -n 's/.*+base\[ *\([0-9]*\)\] *[0-9a-f]* \(.*\)$/\1 \2/p')
if [ -z "$actual" ]; then
  base=$(printf '%s\n' "$dump" | sed -n 's/^Export Address Table -- Ordinal Base \([0-9]*\).*/\1/p')
  actual=$(printf '%s\n' "$dump" | sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' |
    sed -n 's/^\s*\[ *\([0-9]*\)\] \(.*\)$/\1 \2/p' | awk -v base="${base:-0}" '{print $1+base, $2}')
fi
# The ten hold ordinals 1-10 exactly; the search API (trawl_*) follows from
# ordinal 101 on, by name, so that nothing answers at 11.
ten=$(printf '%s\n' "$actual" | awk '$1 <= 10')
rest=$(printf '%s\n' "$actual" | awk '$1 > 10')
if [ "$ten" != "$expected" ]; then
  echo "export table differs:"; printf '%s\n' "$actual"; exit 1
fi
if [ -n "$rest" ] && printf '%s\n' "$rest" | awk '$1 < 101 || $2 !~ /^trawl_[a-z0-9_]+$/' | grep -q .; then
  echo "unexpected exports:"; printf '%s\n' "$rest"; exit 1
fi
count=$(printf '%s\n' "$dump" | grep -c 'Export Address Table' || true)
imports=$(printf '%s\n' "$dump" | sed -n 's/^\s*DLL Name: //p' | tr 'A-Z' 'a-z' | sort -u)
allowed='^(kernel32|user32|msvcrt|advapi32|gdi32|ntdll|shell32|comctl32|ole32|api-ms-win-[a-z0-9-]+)\.dll$'
bad=$(printf '%s\n' "$imports" | grep -Ev "$allowed" || true)
if [ -n "$bad" ]; then
  echo "non-system imports: $bad"; exit 1
fi
echo "$format; exports: 10 undecorated names, ordinals 1-10, $(printf '%s\n' "$rest" | grep -c . || true) search API names; imports: $(echo $imports)"
echo "1 passed, 0 failed"
