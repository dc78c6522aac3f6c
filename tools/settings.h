// What the command line asks for, as one plain record.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace trawl_cli {

// What is printed for the files searched.
enum class Report {
    Lines,         // the lines with hits (grep's default)
    FilesWith,     // -l
    FilesWithout,  // -L
    Count,         // -c: hits per satisfying file
    Quiet,         // -q: the exit status only
    Json,          // --json: JSON Lines
    Offsets,       // --offsets: OFFSET:SPAN:BYTES per hit, the form of earlier versions
    FileList,      // --files: the files that would be searched, no search
};

// What the text of the files is taken to be.
enum class TextMode {
    Default,  // UTF-8 natively, Windows-1252 in trawl.exe; UTF-16LE for files with its byte-order mark
    Utf8,     // --utf8
    Ansi,     // --ansi: Windows-1252
    Oem,      // --oem: code page 437
    Utf16,    // --utf16
    Bytes,    // -x and --hex: byte terms
};

enum class Choice { Auto, Yes, No };

// An expression given by an option: -e EXPR, or -f FILE (one a line).
struct ExpressionSource {
    bool file = false;
    std::string text;  // the expression, or the file's path
};

struct Settings {
    // The expression and how it is searched. With -e or -f every operand is a
    // path and the expressions they give are ORed, each its own expression.
    std::string expression;
    bool haveExpression = false;
    std::vector<ExpressionSource> sources;  // -e and -f, in their order
    std::vector<std::string> expressions;   // what is searched: the operand, or every source's expressions
    TextMode text = TextMode::Default;
    bool hex = false;  // --hex: plain hexadecimal digits, translated to byte terms
    bool fixedStrings = false;  // -F: each expression is one literal term
    bool caseSensitive = false;
    bool smartCase = false;  // -S: case-sensitive for an expression with an upper-case letter
    int maxCount = -1;       // -m: hits shown and counted per file; -1: all
    bool stats = false;      // --stats
    bool wholeWords = false;
    bool haveDelimiters = false;
    std::string delimiters;
    bool noPasswordPrompt = false;
    std::string passwordFile;  // --password-file: archive passwords, one a line, tried in turn

    // What is printed.
    Report report = Report::Lines;
    bool quiet = false;         // -q: nothing on standard output, --files included
    bool onlyMatching = false;  // -o
    bool byteOffset = false;    // -b
    bool nullAfterName = false; // -0
    bool binaryAsText = false;  // -a
    Choice lineNumbers = Choice::Auto;
    Choice fileNames = Choice::Auto;
    Choice heading = Choice::Auto;
    Choice color = Choice::Auto;
    bool outputUtf8 = false;  // --output-utf8: trawl.exe writes UTF-8 to a pipe or file, not the ANSI code page
    int after = 0;   // -A
    int before = 0;  // -B

    // What is searched.
    std::vector<std::string> paths;
    std::vector<std::string> filesFrom;  // --files-from: files of paths (NUL- or newline-separated)
    std::string member;  // --member: of the one archive named
    bool keep = false;   // --keep: the member is extracted, and its directory stays
    bool hidden = false;
    bool noIgnore = false;
    bool searchVcs = false;  // -uuu: version-control directories too
    bool follow = false;
    bool archives = false;   // -z
    int maxDepth = -1;       // -1: no limit
    uint64_t maxFileSize = 0;  // 0: no limit
    uint64_t maxMemberSize = 0;  // --max-member-size: bytes an archive member may have; 0: the engine's default
    std::vector<std::string> globs;     // -g, --include, --exclude, --exclude-dir, in the order given
    std::vector<std::string> types;     // -t
    std::vector<std::string> typesNot;  // -T
    std::vector<std::string> typeAdds;  // --type-add NAME:GLOB[,GLOB...]
    bool sortPath = false;
    int threads = 0;  // 0: one per core
    bool progress = true;
};

// A usage error: what was wrong, and how to put it right.
struct UsageError {
    std::string message;
    std::string hint;
};

enum class Parsed { Run, Help, HelpAll, Version, TypeList, Error };

// Reads argv[1..argc) (UTF-8).
Parsed ParseArguments(int argc, const char* const* argv, Settings* settings, UsageError* error);

// `arg` is an option that takes its value from the next argument (--glob,
// -g, -lm), as a configuration file's line may leave it to the next line.
bool WantsNextArgument(const std::string& arg);

}  // namespace trawl_cli
