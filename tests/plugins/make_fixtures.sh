#!/usr/bin/env bash
# Makes the plug-in tests' archives with the real tools, natively, before
# either suite runs: $1/src holds the original files, $1/* the archives made
# from them (zip, 7-Zip, tar, gzip, bzip2, xz, lzip, zstd, gcab, jlha,
# uuencode, cpio, xorriso, ar). RAR has no free writer: the tests build RAR 4
# and RAR 5 archives themselves (archive_builders.h).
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
# A member path of 909 bytes, beyond the removal's path buffer of 352 (and
# within the plug-ins' 1024): nine directories of 99 characters.
deepdir=$(for c in a b c d e f g h i; do printf "$c%.0s" $(seq 1 99); printf /; done)
mkdir -p "$deepdir"
printf 'invoice 42 deep down\n' > "${deepdir}deep.txt"

files=(inbox/msg.txt docs/report.txt big.txt empty.txt)
zip -q -X ../deflated.zip "${files[@]}"
zip -q -X -0 ../stored.zip "${files[@]}"
zip -q -X -e -P secret ../encrypted.zip inbox/msg.txt big.txt
zip -q -X -e -P secret ../deep_encrypted.zip inbox/msg.txt "${deepdir}deep.txt"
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

# ---- The other kinds ----------------------------------------------------------
seven=(7zz -bd -bso0 -bsp0 -y)
"${seven[@]}" a -tzip -mem=AES256 -psecret ../aes256.zip inbox/msg.txt big.txt
"${seven[@]}" a -tzip -mem=AES128 -psecret ../aes128.zip inbox/msg.txt big.txt
"${seven[@]}" a -t7z ../bundle.7z inbox docs big.txt
"${seven[@]}" a -t7z -psecret ../encrypted.7z inbox/msg.txt
# About 4.9 MiB: a member large enough to be read ahead on a thread of its own.
seq 1 110000 | awk '{ printf "line %d of the large member, invoice %d\n", $1, ($1 * 7919) % 10007 }' > large.txt
"${seven[@]}" a -t7z ../large.7z large.txt inbox/msg.txt
"${seven[@]}" a -t7z -psecret ../large_encrypted.7z large.txt inbox/msg.txt
# A self-extracting 7z: a stub of the size real ones have (the library looks
# for the archive from 0x27000 on), starting like an executable.
{ printf 'MZ'; head -c $((0x27000 - 2)) /dev/zero; cat ../bundle.7z; } > ../setup7z.exe
cp ../deflated.zip ../renamed.dat

tar --format=gnu -cjf ../bundle.tar.bz2 inbox docs big.txt
tar --format=gnu -cJf ../bundle.tar.xz inbox docs big.txt
tar --format=gnu --zstd -cf ../bundle.tar.zst inbox docs big.txt
bzip2 -c big.txt > ../big.txt.bz2
cp ../big.txt.bz2 ../big.bz
xz -c big.txt > ../big.txt.xz
lzip -c big.txt > ../big.txt.lz
zstd -q -c big.txt > ../big.txt.zst

# gcab keeps the paths given (with backslashes); -z compresses with MSZIP.
gcab -c ../stored.cab inbox/msg.txt docs/report.txt big.txt
gcab -c -z ../mszip.cab inbox/msg.txt docs/report.txt big.txt
# jlha: -lh5- by default, -lh6- and -lh7- with o6 and o7, header levels 0 to 2.
jlha aq ../lh5.lzh inbox/msg.txt docs/report.txt big.txt >/dev/null
jlha aqo7 ../lh7.lzh inbox/msg.txt big.txt >/dev/null
jlha aqz0 ../stored0.lzh inbox/msg.txt big.txt >/dev/null

uuencode big.txt big.txt > ../big.uue
{ printf 'From: someone\nSubject: the report\n\n'; uuencode report.txt < docs/report.txt; } > ../mail.uue
uuencode -m msg.txt < inbox/msg.txt > ../base64.uue
uuencode bundle.tar < ../bundle.tar.expected > ../bundle.uue

find inbox docs big.txt | LC_ALL=C sort | cpio --quiet -o -H newc > ../bundle.cpio
xorriso -as mkisofs -quiet -R -graft-points -o ../bundle.iso inbox=inbox docs=docs big.txt=big.txt 2>/dev/null
(cd docs && ar rc ../../bundle.a report.txt)
# ---- Member streams --------------------------------------------------------------
# Names stored as UTF-8 (7z always, zip with the UTF-8 flag), "::" inside a
# name, a name no extraction would write, duplicates, two uuencoded files in
# one file, and damage after an intact first member.
mkdir -p names
printf 'gr\xc3\xbc\xc3\x9fe aus M\xc3\xbcnchen\n' > "names/Gr$(printf '\xc3\xbc\xc3\x9f')e.txt"
printf 'a perl manual page\n' > 'names/Algorithm::Diff.3pm'
LC_ALL=C.UTF-8 "${seven[@]}" a -t7z ../names.7z names
LC_ALL=C.UTF-8 "${seven[@]}" a -tzip ../names.zip names
tar --format=pax -cf ../hostile.tar -P --transform='s,^names/Algorithm::Diff.3pm,../escape.txt,' \
  --transform='s,^inbox/msg.txt,/abs/C:x,' names/Algorithm::Diff.3pm inbox/msg.txt
mkdir -p dup/one dup/two
printf 'the first copy\n' > dup/one/same.txt
printf 'the second copy\n' > dup/two/same.txt
tar -C dup/one -cf ../dup.tar same.txt
tar -C dup/two -rf ../dup.tar same.txt
{ uuencode report.txt < docs/report.txt; printf 'between the files\n'; uuencode -m msg.txt < inbox/msg.txt; } > ../two.uue
# A zip whose second member's data is damaged: the first and the third stay readable.
zip -q -X ../damaged.zip inbox/msg.txt big.txt docs/report.txt
python3 - ../damaged.zip <<'PY'
import sys, zipfile
path = sys.argv[1]
with zipfile.ZipFile(path) as z:
    info = z.getinfo('big.txt')
data = bytearray(open(path, 'rb').read())
start = info.header_offset + 30 + len(info.filename) + len(info.extra)
data[start + info.compress_size // 2] ^= 0xFF
open(path, 'wb').write(bytes(data))
PY
# A .tgz cut off inside its last member.
tar --format=ustar -czf ../cut.tgz inbox/msg.txt docs/report.txt big.txt
truncate -s $(( $(stat -c %s ../cut.tgz) * 3 / 4 )) ../cut.tgz

# A member larger than the search's window, with a term far into it.
seq 1 480000 | sed 's/^/row /' > huge.txt
printf 'the last invoice\n' >> huge.txt
zip -q -X ../huge.zip huge.txt
tar -cJf ../huge.tar.xz huge.txt
tar -cf ../nested.tar -C .. bundle.tgz deflated.zip

# Bombs: long runs of zeros, far beyond any ratio a real file reaches.
head -c $((16 << 20)) /dev/zero | bzip2 -9 > ../zeros.bz2
head -c $((64 << 20)) /dev/zero | xz -9 > ../zeros.xz
# A member that takes seconds to read, for stops: 2 GiB of zeros in 2 MiB, as
# 32 gzip members one after the other (one gzip stream to its readers).
head -c $((64 << 20)) /dev/zero | gzip -9 > ../zeros-64m.gz
for i in $(seq 32); do cat ../zeros-64m.gz; done > ../zeros.gz && rm ../zeros-64m.gz
mkdir -p ../bomb && head -c $((16 << 20)) /dev/zero > ../bomb/zeros.bin
tar -C ../bomb -cjf ../zeros.tar.bz2 zeros.bin && rm -r ../bomb
touch ../stamp
