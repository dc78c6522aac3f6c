#!/usr/bin/env bash
# Builds and runs the literal search benchmark: natively (-O2, the library's
# own flags) and, with --win32, also as a 32-bit Windows program under Wine.
#   bash bench/fast/run.sh [--win32] [MiB]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
win32=0
if [[ "${1:-}" == --win32 ]]; then win32=1; shift; fi
mib=${1:-384}
corpus=/tmp/trawl-bench-headers.txt
if [[ ! -s $corpus ]]; then
  find /usr/include -name '*.h' -print0 | sort -z | xargs -0 cat > "$corpus"
fi
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
flags=(-std=c++17 -O2 -fno-exceptions -fno-rtti -I"$root/src")
sources=("$root/bench/fast/literal_bench.cpp" "$root"/src/match/fast/*.cpp)
g++ "${flags[@]}" "${sources[@]}" -o "$out/literal_bench"
echo "== native x86-64"
"$out/literal_bench" "$mib" "$corpus"
if (( win32 )); then
  i686-w64-mingw32-g++-posix "${flags[@]}" "${sources[@]}" -static -o "$out/literal_bench.exe"
  echo "== i686 Windows under Wine"
  cp "$corpus" "$out/corpus.txt"
  WINEDEBUG=-all wine "$out/literal_bench.exe" "$mib" "$(winepath -w "$out/corpus.txt" 2>/dev/null)"
fi
