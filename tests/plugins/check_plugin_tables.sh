#!/usr/bin/env bash
# Checks a plug-in DLL's export table (the 33 entry points and the member
# stream's, undecorated, nothing else) and import table (Windows system DLLs only; bcrypt.dll is
# CNG, which the library uses for WinZip AES).
set -euo pipefail
objdump=$1 header=$2 dll=$3
dump=$("$objdump" -p "$dll")
entries=$(sed -n 's/^ *X(\([A-Za-z]*\)).*/\1/p' "$header")
stream=$(sed -n 's/^#define TRAWL_MEMBER_STREAM_EXPORT "\([A-Za-z]*\)"/\1/p' "$header")
expected=$(printf '%s\n%s\n' "$entries" "$stream" | sort)
actual=$(printf '%s\n' "$dump" | sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' |
  sed -n 's/^\s*\[ *[0-9]*\] \([A-Za-z_@0-9]*\)$/\1/p' | sort)
if [ "$(printf '%s\n' "$entries" | wc -l)" != 33 ] || [ -z "$stream" ] || [ "$actual" != "$expected" ]; then
  echo "export table of $dll differs:"; diff <(printf '%s\n' "$expected") <(printf '%s\n' "$actual") || true
  exit 1
fi
imports=$(printf '%s\n' "$dump" | sed -n 's/^\s*DLL Name: //p' | tr 'A-Z' 'a-z' | sort -u)
allowed='^(kernel32|user32|msvcrt|advapi32|bcrypt|ntdll|api-ms-win-[a-z0-9-]+)\.dll$'
bad=$(printf '%s\n' "$imports" | grep -Ev "$allowed" || true)
if [ -n "$bad" ]; then
  echo "non-system imports of $dll: $bad"; exit 1
fi
echo "$(basename "$dll"): 33 undecorated exports and $stream; imports: $(echo $imports)"
