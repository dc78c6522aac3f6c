// The search API's records and the pieces its files share: the compiled
// expression, the scanner, the error report, the search's begin, and the
// serialized extraction the member calls use.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "core/search.h"
#include "core/thread_pool.h"
#include "expr/compile.h"
#include "match/prepare.h"
#include "platform/platform.h"
#include "trawl_search.h"

namespace trawl {
// An item's term as the caller wrote it: its bytes in the UTF-8 expression,
// and its copy (NUL-terminated) in the expression's term text.
struct ItemTerm {
    int64_t start;
    int64_t end;
    size_t textOffset;
};
}  // namespace trawl

struct trawl_expression {
    trawl::CompiledExpression compiled;
    trawl::RunFlags flags;
    trawl::ModeFlags modes;
    int32_t wordDelimiters[256];
    trawl::MatcherTables tables;
    uint32_t optionBits;
    trawl::ItemTerm* terms;  // one per item
    char* termText;          // the terms' copies, one after another
    // TRAWL_UTF16_BOM: the same expression compiled as UTF-16, for a text that
    // starts with the byte-order mark; null otherwise.
    trawl_expression* marked;
};

struct trawl_scanner {
    trawl::ItemScan* itemScans;  // `rows` entries
    trawl::EvaluationSlot* evaluationStack;
    uint8_t* found;
    int32_t rows;
    trawl::ParserState parser;
    trawl_hit* hits;  // collected hits
    uint64_t hitCount;
    uint64_t hitCapacity;
    uint8_t* readBuffer;  // the searched file's read buffer, kept from file to file
    size_t readCapacity;
    // Searches of texts of at least parallelFrom bytes run on `threads`
    // threads, with helpers from `pool` (the caller's or ownPool).
    uint32_t threads;
    uint64_t parallelFrom;
    trawl::ThreadPool* pool;
    trawl::ThreadPool* ownPool;
    std::atomic<uint32_t> interrupt;  // 1 once trawl_scanner_interrupt asked, until a search reports it
    trawl_progress_callback progress;
    void* progressContext;
    bool readsLargeFiles;  // trawl_scanner_set_mapping(scanner, 0): files searched on one thread are read, not mapped
};

struct trawl_pool {
    trawl::ThreadPool* threads;
};

namespace trawl {

// Fills `error` (may be null) with `code`, its words, `detail` after them and
// `position`; returns `code`.
int32_t Report(trawl_error* error, int32_t code, int64_t position, const char* detail = nullptr);

// Report with `message` in place of the code's words: for a cause the
// code's words do not name.
int32_t ReportSaying(trawl_error* error, int32_t code, int64_t position, const char* message);

// The search API's code for a file that could not be opened.
int32_t OpenProblemCode(platform::OpenProblem problem);

// The UTF-8 expression in the code page of 8-bit searches (Windows-1252),
// with the UTF-8 position of every converted byte; false with the position
// of the first character that cannot be converted.
bool ToWindows1252(const char* expression, char* out, int64_t* positions, int64_t* badAt);

// The threads a search of `bytes` bytes takes with this scanner: one
// (threads 1, no pool) below its threshold.
RangePlan RangePlanFor(const trawl_scanner& scanner, uint64_t bytes);
// The form of `expression` that searches a text starting with `head` (`size`
// bytes of it): the UTF-16 one for a text with the UTF-16LE byte-order mark
// when it was compiled with TRAWL_UTF16_BOM.
const trawl_expression* ForText(const trawl_expression* expression, const uint8_t* head, size_t size);

// Room in the scanner for an expression of `rows` rows; false when no memory.
bool FitScanner(trawl_scanner& scanner, int32_t rows);

// Checks a search's arguments and readies the scanner for it; TRAWL_OK or the
// code reported.
int32_t BeginSearch(trawl_scanner* scanner, const trawl_expression* expression, uint32_t mode, trawl_result* result,
                    trawl_error* error);

// Searches `source` on the calling thread after BeginSearch: hits to the
// callback or collected, the result filled as the other searches fill it,
// the interrupt and the progress watched at each window the source shows.
// `total` is the text's size told to the progress (0: not known).
int32_t SearchTextSource(trawl_scanner& scanner, const trawl_expression& expression, TextSource& source,
                         uint32_t mode, trawl_hit_callback callback, void* context, trawl_result* result,
                         trawl_error* error, uint64_t total = 0);

// Extracts `member` ("" for every member) into a fresh directory (the
// platform's encoding, kPathBufferSize bytes). The plug-ins' callbacks and
// the prompts carry no context: one extraction at a time in the process.
// `options` says how passwords are asked for (already checked and complete).
int32_t Extract(const char* archive, const char* member, const trawl_member_options& options, char* directory,
                int32_t* passwordUsed, trawl_error* error);

// The caller's member options, completed with zeros past the size it knows;
// false (reported) when the record is not one.
bool TakeMemberOptions(const trawl_member_options* given, trawl_member_options* out, trawl_error* error);

// Removes an extraction directory, wiping its files when a password was used.
void RemoveExtraction(const char* directory, int32_t passwordUsed);

}  // namespace trawl
