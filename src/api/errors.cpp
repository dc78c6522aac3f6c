// The search API's codes: their names and their words in error messages.
#include <cstdio>
#include <cstring>

#include "api/search_api.h"

namespace trawl {
namespace {

// Each row ties a code to its symbolic name and its words, and FindCode is the one lookup over the
// rows. Report puts a row's words into the caller's trawl_error, while trawl_code_name hands out
// its name; ReportSaying takes a finished message and leaves the table aside. Both reporting
// functions accept a null error and return the code they were given, so a caller can fail with a
// single return statement.
struct CodeText {
    int32_t code;
    const char* name;
    const char* words;
};
// The rows are searched from the top and the first match wins, so their order is free as long as
// no code appears twice. A code without a row still works, but is worded "unknown error" and named
// "unknown".
constexpr CodeText kCodes[] = {
    {TRAWL_OK, "TRAWL_OK", "no error"},
    {TRAWL_ERR_INVALID, "TRAWL_ERR_INVALID", "a required argument is missing or out of range"},
    {TRAWL_ERR_NOT_FOUND, "TRAWL_ERR_NOT_FOUND", "no such file"},
    {TRAWL_ERR_OPEN, "TRAWL_ERR_OPEN", "the file cannot be opened"},
    {TRAWL_ERR_NOT_REGULAR, "TRAWL_ERR_NOT_REGULAR", "not a regular file"},
    {TRAWL_ERR_READ, "TRAWL_ERR_READ", "the file could not be read"},
    {TRAWL_ERR_NO_MEMORY, "TRAWL_ERR_NO_MEMORY", "out of memory"},
    {TRAWL_ERR_STOPPED, "TRAWL_ERR_STOPPED", "stopped by the hit callback"},
    {TRAWL_ERR_BAD_BINARY, "TRAWL_ERR_BAD_BINARY", "a binary term holds a digit other than 0 and 1"},
    {TRAWL_ERR_BAD_HEX, "TRAWL_ERR_BAD_HEX", "a hexadecimal term holds a character that is not a hex digit"},
    {TRAWL_ERR_OPEN_QUOTE, "TRAWL_ERR_OPEN_QUOTE", "this double quote is never closed"},
    {TRAWL_ERR_OPEN_PAREN, "TRAWL_ERR_OPEN_PAREN", "this ( is never closed"},
    {TRAWL_ERR_CLOSE_PAREN, "TRAWL_ERR_CLOSE_PAREN", "this ) closes nothing"},
    {TRAWL_ERR_EXPRESSION, "TRAWL_ERR_EXPRESSION",
     "the expression ends with an operator, or a term or the nesting is too long"},
    {TRAWL_ERR_SYNTAX, "TRAWL_ERR_SYNTAX", "an operator is missing here, or lacks an operand"},
    {TRAWL_ERR_ARCHIVE, "TRAWL_ERR_ARCHIVE", "the member could not be extracted"},
    {TRAWL_ERR_ENCODING, "TRAWL_ERR_ENCODING",
     "not valid UTF-8, or a character the searched code page cannot represent"},
    {TRAWL_ERR_NO_MEMBER, "TRAWL_ERR_NO_MEMBER", "the archive has no such member"},
    {TRAWL_ERR_NO_PLUGIN, "TRAWL_ERR_NO_PLUGIN", "no plug-in reads this archive"},
    {TRAWL_ERR_DAMAGED, "TRAWL_ERR_DAMAGED", "the archive is damaged"},
    {TRAWL_ERR_PASSWORD, "TRAWL_ERR_PASSWORD", "the member is encrypted and no right password was given"},
    {TRAWL_ERR_UNSAFE_NAME, "TRAWL_ERR_UNSAFE_NAME", "the member's name would leave the extraction directory"},
    {TRAWL_ERR_INTERRUPTED, "TRAWL_ERR_INTERRUPTED", "the search was interrupted"},
    {TRAWL_ERR_TOO_LARGE, "TRAWL_ERR_TOO_LARGE", "the member is larger than its byte budget"},
    {TRAWL_ERR_TOO_DEEP, "TRAWL_ERR_TOO_DEEP", "archives are nested deeper than the limit"},
    {TRAWL_END, "TRAWL_END", "no member is left"},
    {TRAWL_ERR_LOOP, "TRAWL_ERR_LOOP", "a symbolic link leads back to a directory above it"},
};

// Null means the code has no row; both callers test for it before reading the entry.
const CodeText* FindCode(int32_t code) {
    for (const CodeText& entry : kCodes)
        if (entry.code == code) return &entry;
    return nullptr;
}

// `words` into `out` of `capacity` bytes, cut short to fit as snprintf would.
void CopyWords(char* out, size_t capacity, const char* words) {
    const size_t length = std::strlen(words);
    // One byte is kept for the terminator, so `capacity` must be at least 1. "no error" has 8
    // characters: a capacity of 9 keeps them all, a capacity of 8 keeps 7.
    const size_t kept = length < capacity ? length : capacity - 1;
    std::memcpy(out, words, kept);
    out[kept] = '\0';
}

}  // namespace

int32_t Report(trawl_error* error, int32_t code, int64_t position, const char* detail) {
    if (error == nullptr) return code;
    error->code = code;
    error->position = position;
    const CodeText* text = FindCode(code);
    // With a detail the words come first: TRAWL_ERR_NOT_FOUND with the detail "plugins" reads "no
    // such file: plugins".
    const char* words = text != nullptr ? text->words : "unknown error";
    // A system reason that repeats the code's words is said once.
    if (detail != nullptr && detail[0] != '\0' && std::strcmp(detail, words) != 0)
        std::snprintf(error->message, sizeof error->message, "%s: %s", words, detail);
    else  // every search starts by saying "no error": a copy, not a formatting
        CopyWords(error->message, sizeof error->message, words);
    return code;
}

int32_t OpenProblemCode(platform::OpenProblem problem) {
    switch (problem) {
        case platform::OpenProblem::NotFound: return TRAWL_ERR_NOT_FOUND;
        case platform::OpenProblem::NotRegular: return TRAWL_ERR_NOT_REGULAR;
        // Any other problem, including a value added to the enum later, is reported as a file that
        // cannot be opened.
        default: return TRAWL_ERR_OPEN;
    }
}

int32_t ReportSaying(trawl_error* error, int32_t code, int64_t position, const char* message) {
    if (error == nullptr) return code;
    error->code = code;
    error->position = position;
    // The message is passed as an argument, not as the format, so a percent sign in it is copied
    // as it stands. Text that does not fit is cut short.
    std::snprintf(error->message, sizeof error->message, "%s", message);
    return code;
}

}  // namespace trawl

using namespace trawl;

extern "C" TRAWL_API const char* trawl_version(void) { return TRAWL_VERSION_STRING; }

extern "C" TRAWL_API const char* trawl_code_name(int32_t code) {
    const CodeText* text = FindCode(code);
    // The name is a string literal: it stays valid for the life of the program and the caller must
    // not release it.
    return text != nullptr ? text->name : "unknown";
}
