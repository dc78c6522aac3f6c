// What the search API's suites share: owners of a compiled expression and a
// scanner, and a search's answer collected for comparison.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "trawl_search.h"

namespace trawl_test {

// Compiles in the constructor and frees in the destructor. A failed compile does not throw: the
// caller reads code and error. Copies are deleted because two owners would free one expression
// twice.
struct Compiled {
    trawl_expression* expression = nullptr;
    trawl_error error{};
    int32_t code = -1;
    Compiled(const char* text, uint32_t flags = 0, const char* delimiters = nullptr) {
        trawl_options options{sizeof options, flags, delimiters};
        code = trawl_compile(text, &options, &expression, &error);
    }
    ~Compiled() { trawl_expression_free(expression); }
    Compiled(const Compiled&) = delete;
    Compiled& operator=(const Compiled&) = delete;
};

struct Scanner {
    trawl_scanner* scanner = trawl_scanner_new();
    ~Scanner() { trawl_scanner_free(scanner); }
    Scanner(const Scanner&) = delete;
    Scanner& operator=(const Scanner&) = delete;
    // The deleted copy constructor suppresses the implicit default one, so it is asked for here.
    Scanner() = default;
};

struct Found {
    int32_t code = -1;
    int32_t value = -1;
    std::vector<std::vector<uint64_t>> hits;  // offset, length, item
    std::vector<uint8_t> items;
    trawl_error error{};
};

// Copies the hits and items into vectors, so the answer outlives the scanner, which InBuffer and
// InFile destroy on return.
inline Found Collected(trawl_scanner* scanner, int32_t code, const trawl_result& result, const trawl_error& error) {
    Found found;
    found.code = code;
    found.value = result.value;
    found.error = error;
    uint64_t count = 0;
    const trawl_hit* hits = trawl_scanner_hits(scanner, &count);
    // A hit of item 0 at offset 5 with length 7 becomes the row {5, 7, 0}, so two searches' hits
    // compare with ==.
    for (uint64_t i = 0; i < count; ++i) found.hits.push_back({hits[i].offset, hits[i].length, hits[i].item});
    // With a null result.found, items stays empty whatever item_count says.
    if (result.found != nullptr) found.items.assign(result.found, result.found + result.item_count);
    return found;
}

// A new scanner for each call keeps earlier searches' hits out. A failed search is not asserted
// here; its code and error come back in Found.
inline Found InBuffer(const Compiled& compiled, const std::string& text, uint32_t mode = TRAWL_SEARCH_ALL_HITS) {
    Scanner scanner;
    trawl_result result{};
    trawl_error error{};
    const int32_t code = trawl_search_buffer(scanner.scanner, compiled.expression, text.data(), text.size(), mode,
                                             nullptr, nullptr, &result, &error);
    return Collected(scanner.scanner, code, result, error);
}

inline Found InFile(const Compiled& compiled, const std::string& path, uint32_t mode = TRAWL_SEARCH_ALL_HITS) {
    Scanner scanner;
    trawl_result result{};
    trawl_error error{};
    const int32_t code = trawl_search_file(scanner.scanner, compiled.expression, path.c_str(), mode, nullptr,
                                           nullptr, &result, &error);
    return Collected(scanner.scanner, code, result, error);
}

}  // namespace trawl_test
