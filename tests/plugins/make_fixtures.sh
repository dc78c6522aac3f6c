#!/usr/bin/env bash
# Makes the plug-in tests' archives with the real tools, natively, before
# either suite runs: $1/src holds the original files, $1/*.zip|tar|gz the
# archives made from them.
set -euo pipefail
out=$1
rm -rf "$out"
mkdir -p "$out/src"
cd "$out/src"

mkdir -p inbox docs
printf 'invoice 42\nplease pay by Friday\n' > inbox/msg.txt
printf 'quarterly report\nno invoice here\n' > docs/report.txt
: > empty.txt
# About 390 KiB: more than five of the plug-ins' 64 KiB chunks.
seq 1 9000 | awk '{ printf "line %d of the big member, invoice %d\n", $1, ($1 * 7919) % 10007 }' > big.txt
longdir=$(printf 'd%.0s' $(seq 1 60))/$(printf 'e%.0s' $(seq 1 60))
mkdir -p "$longdir"
printf 'a member whose path is longer than 100 characters\n' > "$longdir/long_name_member.txt"
ln -s msg.txt inbox/link
echo "$longdir/long_name_member.txt" > ../long_name.list

files=(inbox/msg.txt docs/report.txt big.txt empty.txt)
zip -q -X ../deflated.zip "${files[@]}"
zip -q -X -0 ../stored.zip "${files[@]}"
zip -q -X -e -P secret ../encrypted.zip inbox/msg.txt big.txt
zip -q -X -fz ../zip64.zip inbox/msg.txt big.txt
# Written to a pipe, zip cannot seek back: every entry gets a data descriptor.
zip -q -X - inbox/msg.txt big.txt > ../streamed.zip
zip -q -X -e -P secret - inbox/msg.txt big.txt > ../streamed_encrypted.zip
zip -q -X -fz - inbox/msg.txt big.txt > ../streamed_zip64.zip
# A self-extracting archive: a stub in front, offsets left unadjusted.
{ head -c 3000 /dev/urandom; cat ../deflated.zip; } > ../selfextract.exe

tar --format=ustar -cf ../ustar.tar inbox docs big.txt empty.txt "$longdir"
tar --format=gnu -cf ../gnu.tar inbox big.txt "$longdir"
tar --format=pax -cf ../pax.tar inbox big.txt "$longdir"

gzip -c inbox/msg.txt > ../msg.txt.gz
gzip -n -c docs/report.txt > ../noname.gz
gzip -c inbox/msg.txt > ../part1.gz
gzip -c big.txt > ../part2.gz
cat ../part1.gz ../part2.gz > ../multi.gz
cat inbox/msg.txt big.txt > ../multi.expected
tar --format=ustar -czf ../bundle.tgz inbox docs big.txt
cp ../bundle.tgz ../bundle.tar.gz
gzip -dc ../bundle.tgz > ../bundle.tar.expected
touch ../stamp
