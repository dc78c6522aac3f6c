/*
 * Turns a host's option bits and delimiter string into the flags and the 256-entry table that a
 * compilation reads. Both helpers write to whatever target they are given, so they serve the
 * process-wide run state as well as a separately compiled expression.
 */
#include "api/options.h"

#include <cstdint>

#include "api/run_state.h"

namespace trawl {
namespace {
// The default word delimiters, in the order in which they are stored; byte 0
// is added to them separately.
constexpr uint8_t kDefaultDelimiters[] = {
    0x20, 0x2E, 0x21, 0x3F, 0x2C, 0x3B, 0x3A, 0x2D, 0x5F, 0x28, 0x29, 0x5B,
    0x5D, 0x7B, 0x7D, 0x3D, 0x2A, 0x2B, 0xA7, 0x24, 0x22, 0x27, 0x23, 0x25,
    0x5C, 0x2F, 0x5E, 0x7E, 0x3C, 0x3E, 0x7C, 0x40, 0x0A, 0x0D, 0x09,
};
static_assert(sizeof kDefaultDelimiters == 35, "35 default delimiters");

struct OptionBit {
    uint32_t bit;
    int32_t RunFlags::*flag;
};
constexpr OptionBit kOptionBits[] = {
    {SEARCH_OPT_CASE_SENSITIVE, &RunFlags::caseSensitive},
    {SEARCH_OPT_WHOLE_WORDS, &RunFlags::wholeWords},
    {SEARCH_OPT_OEM_TEXT, &RunFlags::oemText},
    {SEARCH_OPT_UTF16_TEXT, &RunFlags::utf16Text},
    {SEARCH_OPT_BYTE_TERMS, &RunFlags::byteTerms},
    {SEARCH_OPT_NO_PASSWORD_PROMPT, &RunFlags::noPasswordPrompt},
};

}  // namespace

void FillDelimiterTable(const char* delimiters, int32_t table[256]) {
    for (int i = 0; i < 256; ++i) table[i] = 0;
    if (delimiters != nullptr && delimiters[0] != '\0') {
        // The cast matters where char is signed: byte 0xA7 would otherwise index the table at -89.
        // A host's string replaces the default set rather than adding to it.
        for (const char* p = delimiters; *p != '\0'; ++p) table[static_cast<uint8_t>(*p)] = 1;
        return;
    }
    for (uint8_t b : kDefaultDelimiters) table[b] = 1;
    table[0] = 1;
}

// Sets flags but clears none, so the caller must pass flags that start at zero.
void DecodeOptionBits(uint32_t bits, RunFlags& flags) {
    for (const OptionBit& option : kOptionBits)
        if ((bits & option.bit) != 0) flags.*option.flag = 1;
}

void DecodeSearchOptions(const SearchOptions* options) {
    runState.ownerWindow = options->ownerWindow;
    DecodeOptionBits(options->flags, runState.flags);
    FillDelimiterTable(options->delimiters, runState.wordDelimiters);
}

}  // namespace trawl
