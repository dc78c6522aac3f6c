// A whole run on arbitrary input: option bits, an expression and a file body,
// written to a file of the process's own in the temporary directory that is
// deleted again after each run.
// Input layout: 2 bytes of option bits (spread over the consulted bits), the
// expression up to the first NUL, then the file body.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "trawl.h"

namespace {

const std::string& BodyPath() {
    static const std::string path = "/tmp/trawl-run-fuzzer-" + std::to_string(getpid()) + ".bin";
    return path;
}

bool IsDesignStatus(int32_t status) {
    switch (status) {
        case SEARCH_OK: case SEARCH_ERR_FILE_NOT_FOUND: case SEARCH_ERR_NO_MEMORY: case SEARCH_ERR_ABORTED:
        case SEARCH_ERR_BAD_BINARY: case SEARCH_ERR_BAD_HEX: case SEARCH_ERR_OPEN_QUOTE:
        case SEARCH_ERR_OPEN_PAREN: case SEARCH_ERR_CLOSE_PAREN: case SEARCH_ERR_EXPRESSION:
        case SEARCH_ERR_SYNTAX: case SEARCH_ERR_ARCHIVE_MEMBER:
            return true;
        default:
            return false;
    }
}

uint32_t OptionBits(const uint8_t* data) {
    constexpr uint32_t kBits[] = {SEARCH_OPT_CASE_SENSITIVE, SEARCH_OPT_WHOLE_WORDS, SEARCH_OPT_OEM_TEXT,
                                  SEARCH_OPT_UTF16_TEXT,     SEARCH_OPT_BYTE_TERMS,  SEARCH_OPT_NO_PASSWORD_PROMPT,
                                  0x40,                      0x80000};
    uint32_t flags = 0;
    for (int i = 0; i < 8; ++i)
        if (data[0] & (1u << i)) flags |= kBits[i];
    return flags;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const uint32_t flags = OptionBits(data);
    const bool customDelimiters = (data[1] & 1) != 0;
    data += 2;
    size -= 2;
    const uint8_t* nul = static_cast<const uint8_t*>(std::memchr(data, 0, size));
    const size_t expressionLength = nul != nullptr ? static_cast<size_t>(nul - data) : size;
    const std::string expression(reinterpret_cast<const char*>(data), expressionLength);
    const size_t bodyOffset = nul != nullptr ? expressionLength + 1 : size;
    const std::string body(reinterpret_cast<const char*>(data) + bodyOffset, size - bodyOffset);

    FILE* out = std::fopen(BodyPath().c_str(), "wb");
    if (out == nullptr) abort();
    std::fwrite(body.data(), 1, body.size(), out);
    std::fclose(out);

    SearchRunTarget target;
    std::memset(&target, 0, sizeof target);
    std::strcpy(target.filePath, BodyPath().c_str());
    SearchOptions options;
    std::memset(&options, 0, sizeof options);
    options.flags = flags;
    options.expression = expression.c_str();
    options.delimiters = customDelimiters ? "ab " : nullptr;
    HitList hits;
    std::memset(&hits, 0, sizeof hits);

    InitSingleSearchRun(&target, &options, &hits);
    const int32_t initStatus = GetSearchStatus();
    if (!IsDesignStatus(initStatus)) abort();
    if (initStatus == SEARCH_OK) {
        const int32_t result = RunSingleSearchRun();
        if (GetSearchStatus() != SEARCH_OK) abort();
        if (result != 0 && result != 1) abort();
        if (hits.count < 0 || hits.count > hits.capacity || hits.capacity % 1024 != 0) abort();
        for (int32_t i = 0; i < hits.count; ++i) {
            const Hit& hit = hits.hits[i];
            if (hit.offset < 0 || hit.span < 0 || static_cast<size_t>(hit.offset) + hit.span >= body.size()) abort();
        }
    }
    DoneSearchRun();
    FreeHitList(&hits);
    // Written afresh for every input, and gone when the run ends.
    std::remove(BodyPath().c_str());
    return 0;
}
