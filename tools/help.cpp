/*
 * Holds the usage text as one constant string, which Main in main.cpp passes to Print when
 * ParseArguments answers Parsed::Help. By then the configuration file's options have been read,
 * but no path list has been opened and no engine loaded, so help still works when the engine
 * cannot be loaded. Print writes the text to standard output and returns 0, also when the reader
 * closes the pipe early, or 2 on another write error. The header must stay included: a const array
 * at namespace scope is otherwise local to its source file, and main.cpp would not link.
 */
#include "help.h"

namespace trawl_cli {

// A raw literal: quotes, backslashes and line breaks print as typed, but a closing parenthesis
// directly followed by a double quote would end it. The text starts right after the opening
// parenthesis so that no blank line comes first, and its last line break matters because Print
// adds none. Nothing ties the wording to the code, so a changed option or default must be changed
// here too. SPAN, for example, is 6 for a 7-byte hit. The exit statuses are kFound, kNotFound and
// kTrouble of main.cpp; there, -L and --files give 0 when a file was reported, and -q gives 0
// despite errors once one satisfied.
const char kShortHelp[] = R"(usage: trawl [OPTIONS] EXPRESSION [PATH...]
       trawl [OPTIONS] -e EXPRESSION... | -f FILE... [PATH...]
       trawl --files [OPTIONS] [PATH...]

Reports the files that satisfy a boolean EXPRESSION, anywhere in them (not
line by line), with their hits. PATH is a file, a directory (searched
recursively), ARCHIVE::MEMBER, or - for standard input; without one the
current directory is searched, or standard input when it is a pipe.

The expression
  invoice                   a term: case-insensitive unless -s
  kmalloc AND kfree AND NOT vmalloc
                            AND (UND, +), OR (ODER, |), NOT (NICHT, -),
                            parentheses: a NOT (b OR c)
  please pay                without operators the whole expression is one term;
  hello world               so is text whose operator letters sit inside words
  '"please pay" AND invoice'  with an operator standing alone, quote a phrase
  terms and conditions      means terms AND conditions: the words are operators
                            in lower case too; '"terms and conditions"' is a phrase
  e-mail AND x              with an operator, - + | inside a word are ones too
                            (e NOT mail): said on stderr; write '"e-mail" AND x'
  str?cpy  kmalloc*GFP      ? is any one byte, * any run of bytes (also across lines)
  '"?"' '"*"' '"""'         a literal ?, * and "
  trawl -- '"-v"' FILE      -- ends the options; a term that starts with - must
                            be quoted, or it is the NOT operator
  trawl -e -v FILE          -e EXPR (repeatable) and -f FILE (one a line): ORed,
                            each its own expression; then every operand is a path
  -F, --fixed-strings       the expression is one literal term
Byte terms (-x): hexadecimal digits (also $1B, 0x1B, 1Bh) or binary digits with
  b in front or behind: so -x 1b is the BIT pattern 1, and -x 6b, -x $1b and
  -x 0x6b fail as binary; write the byte 1B as 1bh, or use --hex 1b5b (plain
  hexadecimal digits, spaces allowed). --offsets shows OFFSET:SPAN:BYTES, where
  SPAN is the length minus one.

Text: natively the terms are UTF-8 and UTF-8 files match as typed; trawl.exe
  searches Windows-1252. --encoding utf8|ansi|oem|utf16 (or --utf8, --ansi,
  --oem, --utf16) says what the files are; a file that starts with a
  UTF-16LE byte-order mark is searched as UTF-16 unless one of them is given.
  -s, --case-sensitive   -S, --smart-case   -w, --whole-words
  --delimiters STRING    -x, --bytes        --hex

Output (on a terminal: grouped under each file name, hits coloured;
otherwise NAME:LINE:TEXT)
  -l, -L   files that do / do not satisfy    -c   hits per satisfying file
  -m NUM   a file's first NUM hits           --stats   totals after the output
  -o       hits only     -n, -N   line numbers on (default) / off
  -H, --no-filename      -b   byte offsets    -A, -B, -C NUM   context lines
  -q       exit status only    -0   NUL after names    -a   binary files as text
  --json   JSON Lines: a file object, its hits, then a summary
  --offsets   OFFSET:SPAN:BYTES per hit    --color auto|always|never
  --heading, --no-heading    --no-progress
  --output-utf8   trawl.exe: UTF-8 to a pipe or file (default: the ANSI code
                  page, where a name outside it shows as ?)

The walk (hidden entries, version-control directories and .gitignore/.ignore
rules are skipped)
  -j NUM   threads (default: one per core)   --sort path   a stable order
  --hidden   --no-ignore (no ignore files)
  -u (--no-ignore), -uu (and --hidden), -uuu (and VCS, binary)
  -g GLOB, --glob GLOB (!GLOB excludes; *.{c,h} alternatives)
  --include GLOB, --exclude GLOB, --exclude-dir GLOB   names, as grep's
  -t TYPE, -T TYPE   only / not files of a type   --type-list   --type-add T:GLOB
  --max-depth NUM   --max-filesize SIZE   --files-from FILE   paths (NUL or lines)
  --follow   symbolic links   -z, --archives   search inside archives
  --member NAME   --keep   --no-password-prompt   --password-file FILE   --max-member-size SIZE
  --files   list, no search

Options also come from the file TRAWL_CONFIG_PATH names (one a line, # comments);
--no-config skips it.
Exit status: 0 some file satisfied the expression, 1 none did, 2 an error.
trawl --help-all (or man trawl) explains everything; trawl --version.
)";

}  // namespace trawl_cli
