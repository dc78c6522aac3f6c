// Searches of a buffer, a file and a descriptor: hits to the caller's
// callback or collected in the scanner.
#include <cstring>

#include "api/search_api.h"
#include "platform/platform.h"

namespace trawl {
namespace {

struct Search {
    trawl_scanner& scanner;
    const trawl_expression& expression;
    trawl_hit_callback callback;
    void* context;
    uint32_t mode;
    bool outOfMemory;
    bool stopped;  // the callback asked to stop
};

// Collected hits grow by doubling.
bool Collect(trawl_scanner& scanner, const trawl_hit& hit) {
    if (scanner.hitCount == scanner.hitCapacity) {
        const uint64_t capacity = scanner.hitCapacity == 0 ? 256 : scanner.hitCapacity * 2;
        if (capacity > SIZE_MAX / sizeof(trawl_hit)) return false;
        auto* grown =
            static_cast<trawl_hit*>(platform::Reallocate(scanner.hits, static_cast<size_t>(capacity) * sizeof(trawl_hit)));
        if (grown == nullptr) return false;
        scanner.hits = grown;
        scanner.hitCapacity = capacity;
    }
    scanner.hits[scanner.hitCount++] = hit;
    return true;
}

HitAnswer TakeHit(void* argument, int32_t item, Position first, Position last) {
    Search& search = *static_cast<Search*>(argument);
    trawl_scanner& scanner = search.scanner;
    scanner.found[item] = 1;
    if (search.mode == TRAWL_SEARCH_VALUE_ONLY) return HitAnswer::StopItem;
    // After a stop nothing more reaches the caller, whatever a finder still
    // hands on.
    if (search.stopped) return HitAnswer::StopSearch;
    const trawl_hit hit{static_cast<uint64_t>(first), static_cast<uint64_t>(last - first + 1),
                        static_cast<uint32_t>(item)};
    if (search.callback != nullptr) {
        ++scanner.hitCount;
        if (search.callback(search.context, &hit) == 0) return HitAnswer::Continue;
        search.stopped = true;
        return HitAnswer::StopSearch;
    }
    if (Collect(scanner, hit)) return HitAnswer::Continue;
    search.outOfMemory = true;
    return HitAnswer::StopSearch;
}

ScanContext ContextFor(Search& search) {
    const trawl_expression& expression = search.expression;
    trawl_scanner& scanner = search.scanner;
    ScanContext context{};
    context.compiled = &expression.compiled;
    context.settings = MatchSettings{&expression.flags, expression.wordDelimiters, expression.tables.foldTable};
    context.sink = HitSink{TakeHit, &search};
    context.itemScans = scanner.itemScans;
    context.evaluationStack = scanner.evaluationStack;
    context.parser = &scanner.parser;
    context.firstMatchOnly = search.mode == TRAWL_SEARCH_VALUE_ONLY ? 1 : 0;
    return context;
}

}  // namespace

int32_t BeginSearch(trawl_scanner* scanner, const trawl_expression* expression, uint32_t mode, trawl_result* result,
                    trawl_error* error) {
    if (result != nullptr) *result = trawl_result{};
    if (error != nullptr) Report(error, TRAWL_OK, -1);
    if (scanner == nullptr || expression == nullptr || result == nullptr || mode > TRAWL_SEARCH_VALUE_ONLY)
        return Report(error, TRAWL_ERR_INVALID, -1);
    if (!FitScanner(*scanner, expression->compiled.itemCapacity)) return Report(error, TRAWL_ERR_NO_MEMORY, -1);
    scanner->hitCount = 0;
    std::memset(scanner->found, 0, static_cast<size_t>(scanner->rows));
    return TRAWL_OK;
}

namespace {

int32_t FinishSearch(const Search& search, const ScanContext& context, int32_t value, uint64_t bytes,
                     trawl_result* result, trawl_error* error) {
    result->item_count = static_cast<uint32_t>(search.expression.compiled.itemCount);
    result->found = search.scanner.found;
    result->bytes_searched = bytes;
    result->hit_count = search.scanner.hitCount;
    if (search.outOfMemory) return Report(error, TRAWL_ERR_NO_MEMORY, -1, "the collected hits do not fit");
    if (context.stopped) return Report(error, TRAWL_ERR_STOPPED, -1);
    result->value = value;
    return TRAWL_OK;
}

// Searches an opened file, reusing the scanner's read buffer.
int32_t SearchOpened(Search& search, platform::SearchFile& file, trawl_result* result, trawl_error* error) {
    trawl_scanner& scanner = search.scanner;
    if (file.buffer == nullptr) {  // a file whose size read 0 came read, in a buffer of its own
        file.buffer = scanner.readBuffer;
        file.capacity = scanner.readCapacity;
    } else {
        platform::Release(scanner.readBuffer);
    }
    scanner.readBuffer = nullptr;
    scanner.readCapacity = 0;
    ScanContext context = ContextFor(search);
    int32_t value = 0;
    bool faulted = false;
    uint64_t searched = file.size;
    if (file.size > 0) {
        const RangePlan plan = RangePlanFor(scanner, file.size);
        const FileSearchOutcome outcome = plan.threads > 1
                                              ? SearchOpenFileInRanges(context, search.expression.modes, file, plan)
                                              : SearchOpenFile(context, search.expression.modes, file);
        value = outcome.value;
        faulted = !outcome.completed;
    } else {
        TextSource empty = WholeTextSource(nullptr, 0);
        context.source = &empty;
        value = SearchText(context, search.expression.modes);
        context.source = nullptr;
    }
    scanner.readBuffer = file.buffer;
    scanner.readCapacity = file.capacity;
    file.buffer = nullptr;
    file.capacity = 0;
    const platform::ReadShortfall shortfall = file.shortfall;
    platform::CloseSearchFile(&file);
    if (shortfall == platform::ReadShortfall::ReadFailed)
        return Report(error, TRAWL_ERR_READ, -1, "reading the file failed");
    if (faulted || shortfall == platform::ReadShortfall::FileShrank)
        return Report(error, TRAWL_ERR_READ, -1, "the file shrank while it was searched");
    return FinishSearch(search, context, value, searched, result, error);
}
}  // namespace

int32_t SearchTextSource(trawl_scanner& scanner, const trawl_expression& expression, TextSource& source,
                         uint32_t mode, trawl_hit_callback callback, void* context, trawl_result* result,
                         trawl_error* error) {
    Search search{scanner, expression, callback, context, mode, false, false};
    ScanContext scan = ContextFor(search);
    scan.source = &source;
    const int32_t value = SearchText(scan, expression.modes);
    return FinishSearch(search, scan, value, static_cast<uint64_t>(source.size), result, error);
}

}  // namespace trawl

using namespace trawl;

extern "C" TRAWL_API int32_t trawl_search_buffer(trawl_scanner* scanner, const trawl_expression* expression,
                                                 const void* data, size_t size, uint32_t mode,
                                                 trawl_hit_callback callback, void* context, trawl_result* result,
                                                 trawl_error* error) {
    if (const int32_t code = BeginSearch(scanner, expression, mode, result, error)) return code;
    if (data == nullptr && size > 0) return Report(error, TRAWL_ERR_INVALID, -1);
    // Text positions are signed 64-bit, and no object is larger than PTRDIFF_MAX.
    if (size > static_cast<size_t>(PTRDIFF_MAX))
        return Report(error, TRAWL_ERR_INVALID, -1, "the size is larger than any buffer can be");
    Search search{*scanner, *expression, callback, context, mode, false, false};
    TextSource source = WholeTextSource(static_cast<const uint8_t*>(data), static_cast<Position>(size));
    ScanContext scan = ContextFor(search);
    scan.source = &source;
    // An empty text contains no term, and the expression says what that gives
    // (NOT x is satisfied by it).
    const RangePlan plan = RangePlanFor(*scanner, size);
    const int32_t value = plan.threads > 1 ? SearchTextInRanges(scan, expression->modes, plan)
                                           : SearchText(scan, expression->modes);
    return FinishSearch(search, scan, value, size, result, error);
}

extern "C" TRAWL_API int32_t trawl_search_file(trawl_scanner* scanner, const trawl_expression* expression,
                                               const char* path, uint32_t mode, trawl_hit_callback callback,
                                               void* context, trawl_result* result, trawl_error* error) {
    if (const int32_t code = BeginSearch(scanner, expression, mode, result, error)) return code;
    if (path == nullptr) return Report(error, TRAWL_ERR_INVALID, -1);
    platform::SearchFile file;
    platform::OpenFailure failure;
    if (!platform::OpenSearchFileUtf8(path, &file, &failure))
        return Report(error, OpenProblemCode(failure.problem), -1, failure.reason);
    Search search{*scanner, *expression, callback, context, mode, false, false};
    return SearchOpened(search, file, result, error);
}

extern "C" TRAWL_API int32_t trawl_search_descriptor(trawl_scanner* scanner, const trawl_expression* expression,
                                                     intptr_t descriptor, uint32_t mode,
                                                     trawl_hit_callback callback, void* context,
                                                     trawl_result* result, trawl_error* error) {
    if (const int32_t code = BeginSearch(scanner, expression, mode, result, error)) return code;
    platform::SearchFile file;
    platform::OpenFailure failure;
    if (!platform::AdoptSearchFile(descriptor, &file, &failure))
        return Report(error, OpenProblemCode(failure.problem), -1, failure.reason);
    Search search{*scanner, *expression, callback, context, mode, false, false};
    return SearchOpened(search, file, result, error);
}
