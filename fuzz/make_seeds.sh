#!/usr/bin/env bash
# Makes the seed corpora of the plug-in targets and of the match target, as
# the fuzz build's first step: small archives made with the real tools (zip,
# tar, gzip, bzip2, gcab, jlha, uuencode; 7-Zip, xz, zstd, lzip, cpio and ar
# for the fallback) in the forms the plug-in tests'
# fixtures use (tests/plugins/make_fixtures.sh), from small files, and match
# inputs for each kind of item, into OUT/<target>/. RAR has no free writer:
# its seeds come from the program named by RAR_SEEDS (fuzz/rar/make_rar_seeds.cpp,
# built from the tests' RAR builders), which writes them into the directory it is given.
# The encrypted archives differ on every run (random salts).
#   fuzz/make_seeds.sh OUT [RAR_SEEDS]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=$(mkdir -p "$1" && cd "$1" && pwd)
rar_seeds=${2:-}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export TZ=UTC LC_ALL=C

mkdir -p "$work/src/inbox" "$work/src/docs"
cd "$work/src"
printf 'invoice 42\nplease pay by Friday\n' > inbox/msg.txt
printf 'quarterly report\nno invoice here\n' > docs/report.txt
: > empty.txt
# About 2 KiB: deflate makes real blocks of it.
seq 1 60 | awk '{ printf "line %d, invoice %d\n", $1, ($1 * 7919) % 10007 }' > lines.txt
longdir=$(printf 'd%.0s' $(seq 1 60))/$(printf 'e%.0s' $(seq 1 50))
mkdir -p "$longdir"
printf 'a member whose path is longer than 100 characters\n' > "$longdir/long_name_member.txt"
ln -s msg.txt inbox/link
find . -exec touch -h -d '2024-01-02 03:04:05' {} +

zips=$out/zip tars=$out/tar gzips=$out/gzip bzips=$out/bzip2 cabs=$out/cab lhas=$out/lha rars=$out/rar
uues=$out/uue fallbacks=$out/fallback matches=$out/match
targets=("$zips" "$tars" "$gzips" "$bzips" "$cabs" "$lhas" "$rars" "$uues" "$fallbacks" "$matches")
rm -rf "${targets[@]}"
mkdir -p "${targets[@]}"

files=(inbox/msg.txt docs/report.txt empty.txt)
zip -q -X "$zips/deflated.zip" "${files[@]}"
zip -q -X -0 "$zips/stored.zip" "${files[@]}"
zip -q -X -9 "$zips/lines.zip" lines.txt inbox/msg.txt
zip -q -X -Z bzip2 "$zips/bzip2.zip" lines.txt
zip -q -X -e -P secret "$zips/encrypted.zip" inbox/msg.txt lines.txt
zip -q -X -fz "$zips/zip64.zip" inbox/msg.txt
zip -q -X - inbox/msg.txt lines.txt > "$zips/streamed.zip"
zip -q -X -e -P secret - inbox/msg.txt > "$zips/streamed_encrypted.zip"
zip -q -X -fz - inbox/msg.txt > "$zips/streamed_zip64.zip"
zip -q -X -r -y "$zips/tree_and_link.zip" inbox docs
zip -q -X "$zips/long_name.zip" "$longdir/long_name_member.txt"
printf 'an archive comment\n' | zip -q -X -z "$zips/comment.zip" inbox/msg.txt
{ head -c 200 /dev/zero | tr '\0' 'M'; cat "$zips/deflated.zip"; } > "$zips/selfextract.exe"

# One 512-byte record per block: no padding to 10 KiB.
tarflags=(--sort=name --owner=0 --group=0 --numeric-owner --mtime='2024-01-02 03:04:05' --blocking-factor=1)
tar "${tarflags[@]}" --format=ustar -cf "$tars/ustar.tar" inbox docs empty.txt "$longdir"
tar "${tarflags[@]}" --format=gnu -cf "$tars/gnu.tar" inbox lines.txt "$longdir"
tar "${tarflags[@]}" --format=pax -cf "$tars/pax.tar" inbox "$longdir"
tar "${tarflags[@]}" --format=v7 -cf "$tars/v7.tar" inbox/msg.txt docs
ln inbox/msg.txt docs/hard.txt
tar "${tarflags[@]}" --format=ustar -cf "$tars/hardlink.tar" inbox/msg.txt docs/hard.txt
rm docs/hard.txt
# Names that climb out or are absolute, kept as they are (-P).
(cd docs && tar "${tarflags[@]}" -P --transform='s,^/.*/,/tmp/,' --format=ustar -cf "$tars/dotdot.tar" \
  ../inbox/msg.txt "$work/src/empty.txt")

gzip -c -9 inbox/msg.txt > "$gzips/msg.txt.gz"
gzip -n -c docs/report.txt > "$gzips/noname.gz"
{ gzip -c inbox/msg.txt; gzip -c -1 lines.txt; } > "$gzips/multi.gz"
gzip -c empty.txt > "$gzips/empty.gz"
tar "${tarflags[@]}" --format=ustar -cf - inbox docs | gzip -n -9 > "$gzips/bundle.tgz"
tar "${tarflags[@]}" --format=pax -cf - inbox "$longdir" | gzip -c > "$gzips/pax.tgz"

# Match inputs (fuzz/match/match_fuzzer.cpp): byte 0 the flags (bits 0-1 the
# type: plain, wildcard, escaped, star; 2 case-sensitive, 3 whole words,
# 4 OEM, 5 byte term, 6 UTF-16, 7 delimiters follow), byte 1 the lengths
# (low nibble the pattern or first segment, bits 4-5 star segments less one,
# bits 6-7 the vector path), the pattern or segments, the delimiters, the text.
python3 - "$matches" lines.txt <<'EOF'
import sys
out, lines = sys.argv[1], open(sys.argv[2], 'rb').read()
mail = b"Invoice 42\nplease pay the INVOICE by Friday; invoices, re-invoice.\n"
def item(name, flags, lengths, body, text):
    open(f"{out}/{name}", "wb").write(bytes([flags, lengths]) + body + text)
item("plain", 0x00, 7, b"invoice", mail)
item("plain_case", 0x04, 7, b"INVOICE", mail)
item("plain_words_scalar", 0x08, 0x40 | 7, b"invoice", mail)
item("plain_long_sse2", 0x00, 0x80 | 4, b"line", lines)
item("plain_long_avx2", 0x00, 0xC0 | 5, b"e 1, ", lines)
item("wildcard", 0x01, 7, b"in?oice", mail)
item("wildcard_words", 0x09, 0x80 | 3, b"4?,", lines)
item("escaped", 0x02, 4, b"pay ", mail)
item("star", 0x03, 0x10 | 7, b"invoice" + bytes([0x03]) + b"Fri", mail)
item("star_three", 0x03, 0x20 | 4, b"line" + bytes([0x12]) + b"?," + bytes([0x01]) + b"9", lines)
item("star_words", 0x0B, 0x10 | 3, b"pay" + bytes([0x02]) + b"by", mail)
item("oem", 0x10, 3, b"\x84\x94\x81", b"gr\x84\xdf\x94 \x8e\x99\x9a \x81ber\n")
item("bytes", 0x20, 4, b"\x00\xff\x10\x20", bytes(range(256)) * 2)
item("utf16", 0x40, 7, b"invoice", mail.decode().encode("utf-16-le"))
item("delimiters", 0x88, 7, b"invoice" + bytes([3]) + b";,.", mail)
EOF

bzip2 -c -9 lines.txt > "$bzips/lines.txt.bz2"
bzip2 -c -1 inbox/msg.txt > "$bzips/msg.txt.bz2"
bzip2 -c empty.txt > "$bzips/empty.bz2"
{ bzip2 -c inbox/msg.txt; bzip2 -c docs/report.txt; } > "$bzips/multi.bz2"
tar "${tarflags[@]}" --format=ustar -cf - inbox docs | bzip2 -9 > "$bzips/bundle.tar.bz2"

# gcab keeps the paths given; -z compresses with MSZIP.
gcab -c "$cabs/stored.cab" inbox/msg.txt docs/report.txt empty.txt
gcab -c -z "$cabs/mszip.cab" inbox/msg.txt lines.txt
gcab -c -z "$cabs/long_name.cab" "$longdir/long_name_member.txt"

# jlha: -lh5- by default, -lh7- with o7, stored with z, header levels 0 to 2
# (the level before q, which would take it as its number).
jlha aq "$lhas/lh5.lzh" inbox/msg.txt docs/report.txt lines.txt >/dev/null
jlha aqo7 "$lhas/lh7.lzh" inbox/msg.txt lines.txt >/dev/null
jlha aqz "$lhas/stored.lzh" inbox/msg.txt empty.txt >/dev/null
for level in 0 1 2; do jlha "a${level}q" "$lhas/level$level.lzh" inbox/msg.txt docs/report.txt >/dev/null; done
jlha aq "$lhas/long_name.lzh" "$longdir/long_name_member.txt" >/dev/null

uuencode msg.txt < inbox/msg.txt > "$uues/msg.uue"
uuencode -m msg.txt < inbox/msg.txt > "$uues/base64.uue"
{ printf 'From: someone\nSubject: the report\n\n'; uuencode report.txt < docs/report.txt; } > "$uues/mail.uue"
uuencode lines.txt < lines.txt > "$uues/lines.uue"
uuencode empty.txt < empty.txt > "$uues/empty.uue"
uuencode bundle.tar < "$tars/ustar.tar" > "$uues/bundle.uue"

# The fallback's own formats (its target names every input input.bin).
7zz a -bd -bso0 -bsp0 -t7z "$fallbacks/bundle.7z" inbox docs
xz -c inbox/msg.txt > "$fallbacks/msg.txt.xz"
zstd -q -c lines.txt > "$fallbacks/lines.txt.zst"
lzip -c inbox/msg.txt > "$fallbacks/msg.txt.lz"
find inbox docs | LC_ALL=C sort | cpio --quiet -o -H newc > "$fallbacks/bundle.cpio"
(cd docs && ar rc "$fallbacks/bundle.a" report.txt)

if [ -n "$rar_seeds" ]; then "$rar_seeds" "$rars"; fi

for target in "${targets[@]}"; do
  [ -n "$(ls -A "$target")" ] || { echo "make_seeds: no seeds for $(basename "$target")" >&2; exit 1; }
done
