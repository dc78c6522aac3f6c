// The command line: options in any order before and after the expression,
// short ones bundled (-lw, -C3), long ones as --name VALUE or --name=VALUE,
// "--" ending them. Every mistake is named with a way to put it right.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "settings.h"

namespace trawl_cli {
namespace {

// One value for each meaning, not for each spelling: --color and --colour share Id::Color. A new
// value needs a row in kOptionForms and a case in Parser::Apply, which ends in return true and so
// would accept an option without a case and do nothing.
enum class Id {
    CaseSensitive, IgnoreCase, WholeWords, Delimiters, Utf8, Ansi, Oem, Utf16, Bytes, Hex,
    FilesWith, FilesWithout, Count, Quiet, Json, Offsets, OnlyMatching, LineNumber, NoLineNumber,
    WithFileName, NoFileName, ByteOffset, After, Before, Context, Color, Heading, NoHeading, Null, Text,
    Threads, Hidden, Unrestricted, NoIgnore, Glob, Include, Exclude, ExcludeDir, Type, TypeNot, TypeAdd, TypeList,
    FilesFrom, MaxDepth, MaxFileSize, MaxMemberSize, Follow, Sort, Archives, Files,
    Member, Keep, NoPasswordPrompt, PasswordFile, NoProgress, OutputUtf8, Help, HelpAll, Version, Regexp, File, FixedStrings,
    MaxCount, SmartCase, Stats, Encoding, NoConfig,
};

// One spelling of an option. valueName does two jobs: being non-null makes the parser take a
// value, and its text is what Spelled and MissingValue print.
struct OptionForm {
    char shortName;         // 0: none
    const char* longName;   // without the dashes
    const char* valueName;  // null: takes no value
    Id id;
};

// The order of rows counts in two places: FindShort returns the first row with a letter, so short
// names must stay unique, and Closest returns the first row that a prefix fits, so --max is
// answered with --max-count, not --max-depth.
constexpr OptionForm kOptionForms[] = {
    {'e', "regexp", "EXPR", Id::Regexp},
    {'f', "file", "FILE", Id::File},
    {'F', "fixed-strings", nullptr, Id::FixedStrings},
    {'s', "case-sensitive", nullptr, Id::CaseSensitive},
    {'S', "smart-case", nullptr, Id::SmartCase},
    {'i', "ignore-case", nullptr, Id::IgnoreCase},
    {'w', "whole-words", nullptr, Id::WholeWords},
    {0, "delimiters", "STRING", Id::Delimiters},
    {0, "encoding", "NAME", Id::Encoding},
    {0, "utf8", nullptr, Id::Utf8},
    {0, "ansi", nullptr, Id::Ansi},
    {0, "oem", nullptr, Id::Oem},
    {0, "utf16", nullptr, Id::Utf16},
    {'x', "bytes", nullptr, Id::Bytes},
    {0, "hex", nullptr, Id::Hex},
    {'l', "files-with-matches", nullptr, Id::FilesWith},
    {'L', "files-without-match", nullptr, Id::FilesWithout},
    {'c', "count", nullptr, Id::Count},
    {'m', "max-count", "NUM", Id::MaxCount},
    {0, "stats", nullptr, Id::Stats},
    {'q', "quiet", nullptr, Id::Quiet},
    {0, "json", nullptr, Id::Json},
    {0, "offsets", nullptr, Id::Offsets},
    {'o', "only-matching", nullptr, Id::OnlyMatching},
    {'n', "line-number", nullptr, Id::LineNumber},
    {'N', "no-line-number", nullptr, Id::NoLineNumber},
    {'H', "with-filename", nullptr, Id::WithFileName},
    {0, "no-filename", nullptr, Id::NoFileName},
    {'b', "byte-offset", nullptr, Id::ByteOffset},
    {'A', "after-context", "NUM", Id::After},
    {'B', "before-context", "NUM", Id::Before},
    {'C', "context", "NUM", Id::Context},
    {0, "color", "WHEN", Id::Color},
    {0, "colour", "WHEN", Id::Color},
    {0, "heading", nullptr, Id::Heading},
    {0, "no-heading", nullptr, Id::NoHeading},
    {'0', "null", nullptr, Id::Null},
    {'a', "text", nullptr, Id::Text},
    {'j', "threads", "NUM", Id::Threads},
    {0, "hidden", nullptr, Id::Hidden},
    {'u', "unrestricted", nullptr, Id::Unrestricted},
    {0, "no-ignore", nullptr, Id::NoIgnore},
    {'g', "glob", "GLOB", Id::Glob},
    {0, "include", "GLOB", Id::Include},
    {0, "exclude", "GLOB", Id::Exclude},
    {0, "exclude-dir", "GLOB", Id::ExcludeDir},
    {'t', "type", "TYPE", Id::Type},
    {'T', "type-not", "TYPE", Id::TypeNot},
    {0, "type-add", "TYPE:GLOB", Id::TypeAdd},
    {0, "type-list", nullptr, Id::TypeList},
    {0, "files-from", "FILE", Id::FilesFrom},
    {0, "max-depth", "NUM", Id::MaxDepth},
    {0, "max-filesize", "SIZE", Id::MaxFileSize},
    {0, "max-member-size", "SIZE", Id::MaxMemberSize},
    {0, "follow", nullptr, Id::Follow},
    {0, "sort", "ORDER", Id::Sort},
    {'z', "archives", nullptr, Id::Archives},
    {0, "files", nullptr, Id::Files},
    {0, "member", "NAME", Id::Member},
    {0, "keep", nullptr, Id::Keep},
    {0, "no-password-prompt", nullptr, Id::NoPasswordPrompt},
    {0, "password-file", "FILE", Id::PasswordFile},
    {0, "no-progress", nullptr, Id::NoProgress},
    {0, "no-config", nullptr, Id::NoConfig},
    {0, "output-utf8", nullptr, Id::OutputUtf8},
    {'h', "help", nullptr, Id::Help},
    {0, "help-all", nullptr, Id::HelpAll},
    {'V', "version", nullptr, Id::Version},
};

// The whole name must match, case included. An abbreviation such as --colo is not accepted as
// --color; it ends in null and is only used by Closest for a hint.
const OptionForm* FindLong(const std::string& name) {
    for (const OptionForm& form : kOptionForms)
        if (name == form.longName) return &form;
    return nullptr;
}

// The digit in -0 is the character '0' and finds --null. Rows without a short name hold the value
// 0, which no letter of a command-line argument equals, since that byte ends the argument.
const OptionForm* FindShort(char name) {
    for (const OptionForm& form : kOptionForms)
        if (form.shortName == name) return &form;
    return nullptr;
}

// Gives the form shown in hints, such as "-C, --context NUM", or "--hidden" where there is neither
// a short name nor a value.
std::string Spelled(const OptionForm& form) {
    std::string text;
    if (form.shortName != 0) text = std::string("-") + form.shortName + ", ";
    text += std::string("--") + form.longName;
    if (form.valueName != nullptr) text += std::string(" ") + form.valueName;
    return text;
}

// Counts the insertions, deletions and replacements that turn a into b, with one row of the usual
// table: before round i, row[j] is the distance from the first i - 1 letters of a to the first j
// of b. "colr" and "color" are 1 apart.
size_t EditDistance(const std::string& a, const std::string& b) {
    std::vector<size_t> row(b.size() + 1);
    for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        // The old row[0] must be saved before it is overwritten: it is the diagonal neighbour of
        // the first cell.
        size_t diagonal = row[0];
        row[0] = i;
        for (size_t j = 1; j <= b.size(); ++j) {
            // Saved for the same reason: the next cell needs this cell's old value as its
            // diagonal, and the next line replaces it.
            const size_t above = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
            diagonal = above;
        }
    }
    return row[b.size()];
}

// The long option closest to `name`, when one is close enough to be meant:
// a prefix of it, or at most a third of its letters off.
const OptionForm* Closest(const std::string& name) {
    const OptionForm* best = nullptr;
    size_t bestDistance = 0;
    for (const OptionForm& form : kOptionForms) {
        const std::string candidate = form.longName;
        // A prefix wins at once, even over a smaller distance found earlier. Under three letters a
        // prefix fits too many options to mean one, so such names go by distance alone.
        if (name.size() >= 3 && candidate.compare(0, name.size(), name) == 0) return &form;
        const size_t distance = EditDistance(name, candidate);
        // The strict comparison keeps the earlier row when two are equally far.
        if (best == nullptr || distance < bestDistance) {
            best = &form;
            bestDistance = distance;
        }
    }
    // Multiplying avoids the rounding of a division. "contxt" is 1 away from "context", and 3 <= 7
    // accepts it; for a four-letter option two edits are too many, as 6 > 4.
    return best != nullptr && bestDistance * 3 <= std::string(best->longName).size() ? best : nullptr;
}

// Reads a whole number from 0 to 1000000000 and leaves *out alone when it fails.
bool ParseCount(const char* text, int* out) {
    // strtol would skip leading spaces and take a sign, so the first character must be a digit.
    // This refuses the empty string as well.
    if (text[0] < '0' || text[0] > '9') return false;
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    // Text after the digits fails, as in "12x". The limit keeps the value within an int and also
    // catches overflow, since strtol then returns LONG_MAX, which is above it even where long has
    // 32 bits.
    if (*end != '\0' || value > 1000000000L) return false;
    *out = static_cast<int>(value);
    return true;
}

// A size in bytes with an optional K, M or G (powers of 1024).
bool ParseSize(const char* text, uint64_t* out) {
    // strtoull accepts a minus sign and wraps the number round to a huge one, so anything but a
    // leading digit is refused first.
    if (text[0] < '0' || text[0] > '9') return false;
    char* end = nullptr;
    const unsigned long long value = std::strtoull(text, &end, 10);
    uint64_t unit = 1;
    if (*end == 'K' || *end == 'k') unit = 1ull << 10;
    else if (*end == 'M' || *end == 'm') unit = 1ull << 20;
    else if (*end == 'G' || *end == 'g') unit = 1ull << 30;
    // Steps over exactly one unit letter, so "10M" gives 10 * 1048576 = 10485760 while "10MB"
    // still has text left and fails below.
    if (unit != 1) ++end;
    // Dividing the maximum by the unit tests the product without computing it. With G the largest
    // value is 17179869183; one more would make 2^64 and wrap to 0.
    if (*end != '\0' || value > (UINT64_MAX / unit)) return false;
    *out = value * unit;
    return true;
}

// Turns the arguments into Settings in one pass: Run sorts each word into Positional, Long or
// Shorts, the last two hand each option to Apply, and Finish makes the checks that need the whole
// command line. It keeps references to the caller's objects and state from the words read, so one
// Parser serves one Run.
class Parser {
public:
    Parser(Settings* settings, UsageError* error) : s_(*settings), error_(*error) {}

    // Returns Error with the UsageError filled in, the outcome of an option that ends parsing
    // early, or whatever Finish decides. Reading starts at 1 because argv[0] is the program's
    // name.
    Parsed Run(int argc, const char* const* argv) {
        bool optionsEnded = false;
        for (int i = 1; i < argc; ++i) {
            const std::string arg = argv[i];
            // A lone "-" and an empty argument are too short to be options and count as
            // positional, as does everything after "--".
            if (optionsEnded || arg.size() < 2 || arg[0] != '-') {
                Positional(arg);
                continue;
            }
            if (arg == "--") {
                optionsEnded = true;
                continue;
            }
            // The following word is offered whatever it looks like, so "-e -foo" takes "-foo" as
            // the expression. It is null after the last argument.
            const char* next = i + 1 < argc ? argv[i + 1] : nullptr;
            bool usedNext = false;
            const bool ok = arg[1] == '-' ? Long(arg, next, &usedNext) : Shorts(arg, next, &usedNext);
            if (!ok) return Parsed::Error;
            // The value has been used up; without this step it would be read again as an option or
            // a path.
            if (usedNext) ++i;
            // Help and version leave at once: later mistakes are not reported, and Finish, which
            // would complain of a missing expression, does not run.
            if (outcome_ != Parsed::Run) return outcome_;
        }
        return Finish();
    }

private:
    void Positional(const std::string& arg) {
        // The first positional word is the expression, unless -e or -f has already supplied one or
        // --files needs none. If one of these comes later, Apply turns that word back into a path.
        if (!s_.haveExpression && s_.sources.empty() && s_.report != Report::FileList) {
            s_.expression = arg;
            s_.haveExpression = true;
        } else {
            s_.paths.push_back(arg);
        }
    }

    // Returns false so that a caller can report and give up in one return statement. Finish
    // ignores the result and returns Parsed::Error itself.
    bool Fail(const std::string& message, const std::string& hint) {
        error_.message = message;
        error_.hint = hint;
        return false;
    }

    bool Long(const std::string& arg, const char* next, bool* usedNext) {
        const size_t equals = arg.find('=');
        // Only the first '=' separates, so a value may hold more of them. In "--glob=*.c" it
        // stands at 6, and the 6 - 2 = 4 characters from 2 on are the name.
        const std::string name = arg.substr(2, equals == std::string::npos ? std::string::npos : equals - 2);
        const OptionForm* form = FindLong(name);
        if (form == nullptr) {
            const OptionForm* close = Closest(name);
            if (close != nullptr) return Fail("unknown option '--" + name + "'", "did you mean " + Spelled(*close) + "?");
            return Fail("unknown option '--" + name + "'", "trawl --help lists the options");
        }
        if (form->valueName == nullptr) {
            // Even an empty value, as in "--hidden=", is refused here.
            if (equals != std::string::npos)
                return Fail("option '--" + name + "' takes no value", "write it alone: --" + name);
            return Apply(*form, nullptr, "--" + name);
        }
        // "--name=" passes an empty value rather than taking the next argument; Apply decides
        // whether the option allows it. The pointer leads into arg, so it is good only while arg
        // lives.
        if (equals != std::string::npos) return Apply(*form, arg.c_str() + equals + 1, "--" + name);
        if (next == nullptr) return MissingValue(*form, "--" + name);
        *usedNext = true;
        return Apply(*form, next, "--" + name);
    }

    // Reads a bundle from left to right until an option with a value takes the rest of it. In
    // "-lwC3", l and w are applied and C gets "3"; in "-lwC" the value is the next argument.
    bool Shorts(const std::string& arg, const char* next, bool* usedNext) {
        // A long option's name after one dash is that option mistyped, even
        // where its letters would spell short ones (-follow is not -f ollow).
        if (arg.size() > 2 && FindLong(arg.substr(1)) != nullptr)
            return Fail("unknown option '" + arg + "'", "long options take two dashes: -" + arg);
        for (size_t at = 1; at < arg.size(); ++at) {
            const OptionForm* form = FindShort(arg[at]);
            if (form == nullptr) {
                return Fail("unknown option '-" + std::string(1, arg[at]) + "'" + (arg.size() > 2 ? " in '" + arg + "'" : ""),
                            "to search for a term that starts with '-', give it with -e: trawl -e '" + arg +
                                "' [PATH...]; trawl --help lists the options");
            }
            const std::string as = "-" + std::string(1, arg[at]);
            if (form->valueName == nullptr) {
                if (!Apply(*form, nullptr, as)) return false;
                // The letters after -h or -V are not looked at. True means no mistake; Run then
                // sees outcome_ and stops.
                if (outcome_ != Parsed::Run) return true;
                continue;
            }
            if (at + 1 < arg.size()) return Apply(*form, arg.c_str() + at + 1, as);  // -C3, -gGLOB
            if (next == nullptr) return MissingValue(*form, as);
            *usedNext = true;
            return Apply(*form, next, as);
        }
        return true;
    }

    // For options that take a value only: valueName goes into the hint and must not be null.
    bool MissingValue(const OptionForm& form, const std::string& as) {
        return Fail("option '" + as + "' needs a value", "write " + as + " " + form.valueName);
    }

    bool BadValue(const std::string& as, const char* value, const std::string& hint) {
        return Fail("option '" + as + "' cannot take '" + value + "'", hint);
    }

    // The text modes exclude one another, but naming one twice is fine, so -x and --hex go
    // together: both mean TextMode::Bytes. The pointer in as is kept for later messages, so
    // callers must pass a string literal, not the text of a temporary string.
    bool SetText(TextMode mode, const char* as) {
        if (s_.text != TextMode::Default && s_.text != mode)
            return Fail(std::string("option '") + as + "' conflicts with " + textOption_,
                        "choose one of --utf8, --ansi, --oem, --utf16 and -x/--hex: each says what the text is");
        s_.text = mode;
        textOption_ = as;
        return true;
    }

    bool SetEncoding(const std::string& as, const char* value) {
        static const struct {
            const char* name;
            TextMode mode;
        } kEncodings[] = {{"utf8", TextMode::Utf8}, {"utf-8", TextMode::Utf8}, {"ansi", TextMode::Ansi},
                          {"oem", TextMode::Oem},   {"utf16", TextMode::Utf16}, {"utf-16", TextMode::Utf16}};
        std::string name = value;
        // Folds ASCII letters by hand, so that "UTF-8" matches whatever the locale.
        for (char& c : name)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        // Passes a literal instead of as, because SetText keeps the pointer after this argument's
        // strings are gone.
        for (const auto& encoding : kEncodings)
            if (name == encoding.name) return SetText(encoding.mode, "--encoding");
        return BadValue(as, value, "write --encoding utf8, ansi, oem or utf16");
    }

    // Zero is a valid count here; an option that cannot use it must check for itself, as --threads
    // does.
    bool Count(const std::string& as, const char* value, int* out) {
        if (ParseCount(value, out)) return true;
        return BadValue(as, value, "give a whole number, such as " + as + " 2");
    }

    // Carries out one option. value is null exactly when the row in kOptionForms has no valueName,
    // so a case that reads value relies on its row having one. as is the spelling the user typed,
    // for messages.
    bool Apply(const OptionForm& form, const char* value, const std::string& as) {
        switch (form.id) {
            // The three case options each set both flags, so the last one given wins: -i -S leaves
            // smart case on.
            case Id::CaseSensitive:
                s_.caseSensitive = true;
                s_.smartCase = false;
                return true;
            case Id::IgnoreCase:
                s_.caseSensitive = false;
                s_.smartCase = false;
                return true;
            case Id::SmartCase:
                s_.caseSensitive = false;
                s_.smartCase = true;
                return true;
            case Id::Regexp:
            case Id::File:
                if (value[0] == '\0')
                    return BadValue(as, value, form.id == Id::Regexp ? "give a term, such as -e invoice"
                                                                     : "name a file of expressions, one a line");
                // An expression read as one before this was a path.
                if (s_.haveExpression) s_.paths.insert(s_.paths.begin(), s_.expression);
                // Cleared so that a second -e does not move the same word again. With "trawl a.txt
                // b.txt -e x", a.txt is put back in front of b.txt, and the order typed is kept.
                s_.haveExpression = false;
                s_.sources.push_back(ExpressionSource{form.id == Id::File, value});
                return true;
            case Id::FixedStrings: s_.fixedStrings = true; return true;
            case Id::MaxCount: return Count(as, value, &s_.maxCount);
            case Id::Stats: s_.stats = true; return true;
            case Id::NoConfig: return true;  // read before the configuration file is
            case Id::Encoding: return SetEncoding(as, value);
            case Id::WholeWords: s_.wholeWords = true; return true;
            case Id::Delimiters:
                // Records that the option was given even when its value is empty, which is
                // accepted here.
                s_.haveDelimiters = true;
                s_.delimiters = value;
                return true;
            case Id::Utf8: return SetText(TextMode::Utf8, "--utf8");
            case Id::Ansi: return SetText(TextMode::Ansi, "--ansi");
            case Id::Oem: return SetText(TextMode::Oem, "--oem");
            case Id::Utf16: return SetText(TextMode::Utf16, "--utf16");
            case Id::Bytes: return SetText(TextMode::Bytes, "-x");
            case Id::Hex:
                s_.hex = true;
                return SetText(TextMode::Bytes, "--hex");
            // The report options overwrite one another, so -l -c ends as a count. -q stays apart
            // in quiet_ because it must win in any order, which only Finish can settle.
            case Id::FilesWith: s_.report = Report::FilesWith; return true;
            case Id::FilesWithout: s_.report = Report::FilesWithout; return true;
            case Id::Count: s_.report = Report::Count; return true;
            case Id::Quiet: quiet_ = true; return true;
            case Id::Json: s_.report = Report::Json; return true;
            case Id::Offsets: s_.report = Report::Offsets; return true;
            case Id::Files:
                s_.report = Report::FileList;
                // An expression already read was a path.
                if (s_.haveExpression) s_.paths.insert(s_.paths.begin(), s_.expression);
                // Later words become paths through the FileList test in Positional, so "trawl src
                // lib --files" and "trawl --files src lib" both give src, lib.
                s_.haveExpression = false;
                return true;
            case Id::OnlyMatching: s_.onlyMatching = true; return true;
            case Id::LineNumber: s_.lineNumbers = Choice::Yes; return true;
            case Id::NoLineNumber: s_.lineNumbers = Choice::No; return true;
            case Id::WithFileName: s_.fileNames = Choice::Yes; return true;
            case Id::NoFileName: s_.fileNames = Choice::No; return true;
            case Id::ByteOffset: s_.byteOffset = true; return true;
            case Id::After: return Count(as, value, &s_.after);
            case Id::Before: return Count(as, value, &s_.before);
            case Id::Context:
                if (!Count(as, value, &s_.after)) return false;
                // -C sets both sides, so order matters: -C2 -A5 gives 2 lines before and 5 after,
                // while -A5 -C2 gives 2 and 2.
                s_.before = s_.after;
                return true;
            case Id::Color:
                if (std::strcmp(value, "auto") == 0) s_.color = Choice::Auto;
                else if (std::strcmp(value, "always") == 0) s_.color = Choice::Yes;
                else if (std::strcmp(value, "never") == 0) s_.color = Choice::No;
                else return BadValue(as, value, "write " + as + "=auto, " + as + "=always or " + as + "=never");
                return true;
            case Id::Heading: s_.heading = Choice::Yes; return true;
            case Id::NoHeading: s_.heading = Choice::No; return true;
            case Id::Null: s_.nullAfterName = true; return true;
            case Id::Text: s_.binaryAsText = true; return true;
            case Id::Threads:
                if (!Count(as, value, &s_.threads)) return false;
                if (s_.threads == 0) return BadValue(as, value, "give at least one thread, such as " + as + " 1");
                return true;
            case Id::Hidden: s_.hidden = true; return true;
            case Id::Unrestricted:
                // -u: no ignore files; -uu: hidden entries too; -uuu: binary
                // files shown as text and version-control directories too.
                if (s_.noIgnore && s_.hidden) {
                    // The step reached is read from the flags, not from a counter, so the last
                    // step must be tested first. --no-ignore and --hidden count as steps too:
                    // after both, a single -u gets here.
                    s_.binaryAsText = true;
                    s_.searchVcs = true;
                } else if (s_.noIgnore) {
                    s_.hidden = true;
                }
                s_.noIgnore = true;
                return true;
            case Id::NoIgnore: s_.noIgnore = true; return true;
            case Id::Glob:
                if (value[0] == '\0') return BadValue(as, value, "give a pattern, such as -g '*.c' or -g '!*.o'");
                s_.globs.push_back(value);
                return true;
            // GNU grep's spellings: a file's name, a directory's name.
            case Id::Include:
            case Id::Exclude:
            case Id::ExcludeDir: {
                if (value[0] == '\0') return BadValue(as, value, "give a pattern, such as " + as + " '*.c'");
                const std::string glob = value;
                // All of these share the list that -g fills, in the order given. --exclude '*.o'
                // is stored as "!*.o" and --exclude-dir build as "!build/".
                s_.globs.push_back(form.id == Id::Include   ? glob
                                  : form.id == Id::Exclude ? "!" + glob
                                                           : "!" + glob + "/");
                return true;
            }
            case Id::Type:
            case Id::TypeNot:
                if (value[0] == '\0') return BadValue(as, value, "name a type, such as " + as + " c (--type-list)");
                (form.id == Id::Type ? s_.types : s_.typesNot).push_back(value);
                return true;
            case Id::TypeAdd: {
                // Only the first colon is checked, with text needed on both sides of it. The value
                // is stored whole, name and glob together.
                const char* colon = std::strchr(value, ':');
                if (colon == nullptr || colon == value || colon[1] == '\0')
                    return BadValue(as, value, "write " + as + " NAME:GLOB, such as " + as + " 'web:*.{html,css}'");
                s_.typeAdds.push_back(value);
                return true;
            }
            case Id::TypeList: typeList_ = true; return true;  // after every --type-add
            case Id::FilesFrom:
                if (value[0] == '\0') return BadValue(as, value, "name a file of paths, such as " + as + " list.txt");
                s_.filesFrom.push_back(value);
                return true;
            case Id::MaxDepth: return Count(as, value, &s_.maxDepth);
            case Id::MaxFileSize:
                // Zero is accepted and means no limit: SearchCurrentMember compares sizes only
                // when the limit is above 0.
                if (ParseSize(value, &s_.maxFileSize)) return true;
                return BadValue(as, value, "give bytes, or a number with K, M or G, such as " + as + " 10M");
            case Id::MaxMemberSize:
                // Unlike --max-filesize, zero is refused here.
                if (ParseSize(value, &s_.maxMemberSize) && s_.maxMemberSize > 0) return true;
                return BadValue(as, value, "give bytes, or a number with K, M or G, such as " + as + " 100G");
            case Id::Follow: s_.follow = true; return true;
            case Id::Sort:
                if (std::strcmp(value, "path") == 0) s_.sortPath = true;
                else if (std::strcmp(value, "none") == 0) s_.sortPath = false;
                else return BadValue(as, value, "write --sort path (or --sort none, the default)");
                return true;
            case Id::Archives: s_.archives = true; return true;
            case Id::Member:
                // An empty name must not get through, because an empty member stands for "no
                // --member" in Finish and in FileSearcher.
                if (value[0] == '\0') return BadValue(as, value, "name the member, such as --member docs/a.txt");
                s_.member = value;
                return true;
            case Id::Keep: s_.keep = true; return true;
            case Id::NoPasswordPrompt: s_.noPasswordPrompt = true; return true;
            case Id::PasswordFile:
                // An empty passwordFile likewise means that none was given, so it cannot be a
                // value.
                if (value[0] == '\0') return BadValue(as, value, "give the file that holds the passwords");
                s_.passwordFile = value;
                return true;
            case Id::NoProgress: s_.progress = false; return true;
            case Id::OutputUtf8: s_.outputUtf8 = true; return true;
            case Id::Help: outcome_ = Parsed::Help; return true;
            case Id::HelpAll: outcome_ = Parsed::HelpAll; return true;
            case Id::Version: outcome_ = Parsed::Version; return true;
        }
        return true;
    }

    // Holds the checks that cannot be made while options may still follow. Their order matters:
    // the type list needs no expression, so it leaves before the tests for one.
    Parsed Finish() {
        // -q wins over every other form, given before or after it, as in grep.
        if (quiet_ && s_.report != Report::FileList) s_.report = Report::Quiet;
        // Kept beside the report because with --files the report stays FileList and would not show
        // that -q was given.
        s_.quiet = quiet_;
        if (typeList_) return Parsed::TypeList;
        if (s_.report != Report::FileList && !s_.haveExpression && s_.sources.empty()) {
            Fail("no expression given", "usage: trawl [OPTIONS] EXPRESSION [PATH...]; trawl --help explains");
            return Parsed::Error;
        }
        // Concerns the positional expression only; Apply has already refused an empty -e or -f.
        if (s_.haveExpression && s_.expression.empty()) {
            Fail("the expression is empty", "give a term to search for, such as trawl invoice notes.txt");
            return Parsed::Error;
        }
        // textOption_ holds the spelling that chose bytes, "-x" or "--hex", so the message names
        // what was typed.
        if (s_.fixedStrings && s_.text == TextMode::Bytes) {
            Fail("-F conflicts with " + std::string(textOption_), "-F searches text as typed; -x and --hex search bytes");
            return Parsed::Error;
        }
        // Done only now, because until the last argument a later -e, -f or --files could still
        // turn the word into a path. What is in sources is not read here.
        if (s_.haveExpression) s_.expressions.push_back(s_.expression);
        // The paths are final at this point. "trawl --member a.txt foo x.zip" has foo as its
        // expression and one path, and passes.
        if (!s_.member.empty() && s_.paths.size() != 1) {
            Fail("--member needs exactly one archive", "write trawl --member NAME EXPRESSION ARCHIVE, or EXPRESSION "
                                                       "ARCHIVE::NAME");
            return Parsed::Error;
        }
        return Parsed::Run;
    }

    Settings& s_;
    UsageError& error_;
    // Stays Parsed::Run until help or version is asked for; Run and Shorts test it after an option
    // is applied.
    Parsed outcome_ = Parsed::Run;
    bool quiet_ = false;
    bool typeList_ = false;
    // The option that last set the text mode, as a literal that is not owned. Only messages use
    // it.
    const char* textOption_ = "";
};

}  // namespace

// Tells whether the word after arg is its value, without applying anything. It must agree with
// Parser::Long and Parser::Shorts on who takes the next argument. Unknown options, "-" and "--"
// give false.
bool WantsNextArgument(const std::string& arg) {
    if (arg.size() < 2 || arg[0] != '-') return false;
    if (arg[1] == '-') {
        // With '=' the value is already in the argument, so "--glob=x" wants nothing more while
        // "--glob" does.
        const OptionForm* form = arg.find('=') == std::string::npos ? FindLong(arg.substr(2)) : nullptr;
        return form != nullptr && form->valueName != nullptr;
    }
    // A bundle takes the rest of itself as the value of its first option
    // that has one: only one that ends the bundle wants the next argument.
    for (size_t at = 1; at < arg.size(); ++at) {
        const OptionForm* form = FindShort(arg[at]);
        if (form == nullptr) return false;
        // "-lC" ends in an option with a value and gives true; in "-C3" the value is inside, so it
        // gives false.
        if (form->valueName != nullptr) return at + 1 == arg.size();
    }
    return false;
}

// Writes into settings as the options are read, on top of what it already holds, so after
// Parsed::Error the options before the mistake are stored there. error is filled in only with that
// result.
Parsed ParseArguments(int argc, const char* const* argv, Settings* settings, UsageError* error) {
    Parser parser(settings, error);
    return parser.Run(argc, argv);
}

}  // namespace trawl_cli
