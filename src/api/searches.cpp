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
    // What the search met, set as it runs: a new one starts with none of it.
    bool outOfMemory = false;
    bool stopped = false;      // the callback asked to stop
    bool interrupted = false;  // the interrupt or the progress callback did
    uint64_t total = 0;        // the text's size, for the progress; 0 for a stream of unknown size
    uint64_t reached = 0;      // the furthest position the progress was told
};

// At each window: the interrupt, then the progress.
int WindowReached(void* argument, Position position) {
    Search& search = *static_cast<Search*>(argument);
    trawl_scanner& scanner = search.scanner;
    if (scanner.interrupt.load(std::memory_order_relaxed) != 0) {
        search.interrupted = true;
        return 0;
    }
    if (scanner.progress == nullptr) return 1;
    const uint64_t at = search.total == 0 || static_cast<uint64_t>(position) < search.total
                            ? static_cast<uint64_t>(position)
                            : search.total;
    if (at > search.reached) search.reached = at;
    if (scanner.progress(scanner.progressContext, search.reached, search.total) == 0) return 1;
    search.interrupted = true;
    return 0;
}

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

const trawl_expression* ForText(const trawl_expression* expression, const uint8_t* head, size_t size) {
    if (expression->marked != nullptr && size >= 2 && head[0] == 0xFF && head[1] == 0xFE) return expression->marked;
    return expression;
}

int32_t BeginSearch(trawl_scanner* scanner, const trawl_expression* expression, uint32_t mode, trawl_result* result,
                    trawl_error* error) {
    if (result != nullptr) *result = trawl_result{};
    if (error != nullptr) Report(error, TRAWL_OK, -1);
    if (scanner == nullptr || expression == nullptr || result == nullptr || mode > TRAWL_SEARCH_VALUE_ONLY)
        return Report(error, TRAWL_ERR_INVALID, -1);
    // Room for either form: which one searches is known once the text is.
    int32_t rows = expression->compiled.itemCapacity;
    if (expression->marked != nullptr && expression->marked->compiled.itemCapacity > rows)
        rows = expression->marked->compiled.itemCapacity;
    if (!FitScanner(*scanner, rows)) return Report(error, TRAWL_ERR_NO_MEMORY, -1);
    // An interrupt asked for while no search ran stops this one.
    if (scanner->interrupt.exchange(0) != 0) return Report(error, TRAWL_ERR_INTERRUPTED, -1);
    scanner->hitCount = 0;
    std::memset(scanner->found, 0, static_cast<size_t>(scanner->rows));
    return TRAWL_OK;
}

namespace {

int32_t FinishSearch(Search& search, const ScanContext& context, int32_t value, uint64_t bytes,
                     trawl_result* result, trawl_error* error) {
    result->item_count = static_cast<uint32_t>(search.expression.compiled.itemCount);
    result->found = search.scanner.found;
    result->bytes_searched = bytes;
    result->hit_count = search.scanner.hitCount;
    if (search.outOfMemory) return Report(error, TRAWL_ERR_NO_MEMORY, -1, "the collected hits do not fit");
    if (search.interrupted) {
        search.scanner.interrupt.store(0, std::memory_order_relaxed);
        return Report(error, TRAWL_ERR_INTERRUPTED, -1);
    }
    if (context.stopped) return Report(error, TRAWL_ERR_STOPPED, -1);
    trawl_scanner& scanner = search.scanner;
    if (scanner.progress != nullptr && scanner.progress(scanner.progressContext, bytes, bytes) != 0)
        return Report(error, TRAWL_ERR_INTERRUPTED, -1);
    result->value = value;
    return TRAWL_OK;
}

struct MarkPeek {
    platform::SearchFile* file;
    uint8_t head[2];
    size_t size;
};

void PeekAtStart(void* argument) {
    auto* peek = static_cast<MarkPeek*>(argument);
    platform::SearchFile& file = *peek->file;
    if (!platform::ShowSearchFile(&file, 0, 2) || file.viewOffset != 0) return;
    peek->size = file.viewSize < 2 ? file.viewSize : 2;
    for (size_t i = 0; i < peek->size; ++i) peek->head[i] = file.view[i];
}

// The form that searches the file: its first two bytes are read (under the
// fault guard, as a mapped window must be) only when there is a choice.
const trawl_expression* ForFile(const trawl_expression* expression, platform::SearchFile& file) {
    if (expression->marked == nullptr || file.size < 2) return expression;
    MarkPeek peek{&file, {0, 0}, 0};
    uint64_t faultOffset = 0;
    if (!platform::RunGuardedScan(PeekAtStart, &peek, &file, &faultOffset)) return expression;
    return ForText(expression, peek.head, peek.size);
}

// Searches an opened file, reusing the scanner's read buffer, with the form
// of the expression its start chooses.
int32_t SearchOpened(trawl_scanner& scanner, const trawl_expression& given, trawl_hit_callback callback,
                     void* context, uint32_t mode, platform::SearchFile& file, trawl_result* result,
                     trawl_error* error) {
    if (file.buffer == nullptr) {  // a file whose size read 0 came read, in a buffer of its own
        file.buffer = scanner.readBuffer;
        file.capacity = scanner.readCapacity;
    } else {
        platform::Release(scanner.readBuffer);
    }
    scanner.readBuffer = nullptr;
    scanner.readCapacity = 0;
    Search search{scanner, *ForFile(&given, file), callback, context, mode};
    ScanContext scan = ContextFor(search);
    int32_t value = 0;
    bool faulted = false;
    uint64_t searched = file.size;
    search.total = file.size;
    const WindowWatch watch{WindowReached, &search};
    if (file.size > 0) {
        const RangePlan plan = RangePlanFor(scanner, file.size);
        if (scanner.readsLargeFiles && plan.threads <= 1) platform::ReadRatherThanMap(&file);
        const FileSearchOutcome outcome = plan.threads > 1
                                              ? SearchOpenFileInRanges(scan, search.expression.modes, file, plan)
                                              : SearchOpenFile(scan, search.expression.modes, file, &watch);
        value = outcome.value;
        faulted = !outcome.completed;
    } else {
        TextSource empty = WholeTextSource(nullptr, 0);
        scan.source = &empty;
        value = SearchText(scan, search.expression.modes);
        scan.source = nullptr;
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
    return FinishSearch(search, scan, value, searched, result, error);
}
}  // namespace

int32_t SearchTextSource(trawl_scanner& scanner, const trawl_expression& given, TextSource& source,
                         uint32_t mode, trawl_hit_callback callback, void* context, trawl_result* result,
                         trawl_error* error, uint64_t total) {
    // The form its first two bytes choose: the window that shows them starts
    // at 0, and the search starts in it.
    const trawl_expression* chosen = &given;
    if (given.marked != nullptr && ReachText(source, 0, 2))
        chosen = ForText(&given, source.window.base, static_cast<size_t>(source.window.size));
    const trawl_expression& expression = *chosen;
    Search search{scanner, expression, callback, context, mode};
    search.total = total;
    const WindowWatch watch{WindowReached, &search};
    ScanContext scan = ContextFor(search);
    const int32_t value = SearchWatchedSource(scan, expression.modes, source, &watch);
    // A stream that does not say its size holds a stand-in size until its
    // end is read; a search that ended before has seen up to its last window.
    const Position seen = source.window.origin + source.window.size;
    const Position bytes = total == 0 && seen < source.size ? seen : source.size;
    return FinishSearch(search, scan, value, static_cast<uint64_t>(bytes), result, error);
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
    expression = ForText(expression, static_cast<const uint8_t*>(data), size);
    Search search{*scanner, *expression, callback, context, mode};
    search.total = size;
    const WindowWatch watch{WindowReached, &search};
    TextSource source = WholeTextSource(static_cast<const uint8_t*>(data), static_cast<Position>(size));
    ScanContext scan = ContextFor(search);
    scan.source = &source;
    // An empty text contains no term, and the expression says what that gives
    // (NOT x is satisfied by it).
    const RangePlan plan = RangePlanFor(*scanner, size);
    const int32_t value =
        plan.threads > 1 ? SearchTextInRanges(scan, expression->modes, plan)
                         : SearchBuffer(scan, expression->modes, static_cast<const uint8_t*>(data),
                                        static_cast<Position>(size), &watch);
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
    return SearchOpened(*scanner, *expression, callback, context, mode, file, result, error);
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
    return SearchOpened(*scanner, *expression, callback, context, mode, file, result, error);
}

extern "C" TRAWL_API void trawl_scanner_interrupt(trawl_scanner* scanner) {
    if (scanner != nullptr) scanner->interrupt.store(1, std::memory_order_relaxed);
}

extern "C" TRAWL_API void trawl_scanner_set_mapping(trawl_scanner* scanner, int32_t map_large_files) {
    if (scanner != nullptr) scanner->readsLargeFiles = map_large_files == 0;
}

extern "C" TRAWL_API void trawl_scanner_set_progress(trawl_scanner* scanner, trawl_progress_callback callback,
                                                     void* context) {
    if (scanner == nullptr) return;
    scanner->progress = callback;
    scanner->progressContext = context;
}
