#include "core/search.h"

#include "core/range_readers.h"
#include "expr/evaluate.h"
#include "match/prescan.h"

namespace trawl {
namespace {

// Only one item has content: that one is searched, not an empty sibling;
// outside an expression it is not marked evaluated.
int32_t SearchOneItem(ScanContext& context) {
    const CompiledExpression& compiled = *context.compiled;
    const SearchItem* item = &compiled.items[0];
    for (int32_t i = 0; i < compiled.itemCount; ++i) {
        if (compiled.items[i].length > 0) {
            item = &compiled.items[i];
            break;
        }
    }
    return RunItemMatchProc(context, *item);
}

int32_t SearchBoolean(ScanContext& context) {
    const CompiledExpression& compiled = *context.compiled;
    if (context.itemScans == nullptr || context.evaluationStack == nullptr) return 0;
    for (int32_t i = 0; i < compiled.itemCount; ++i) context.itemScans[i] = ItemScan{};
    for (int32_t i = 0; i < compiled.itemCapacity; ++i) context.evaluationStack[i] = EvaluationSlot{};
    // Every item runs in the evaluation, so they can all be scanned in one
    // pass first; each MatchProc then records its own item's matches in turn.
    // Items run in ranges take that pass in ranges too.
    if (context.itemRunner.prescan != nullptr)
        context.itemRunner.prescan(context.itemRunner.context, context);
    else
        PrescanItems(context);
    int32_t value = 0;
    const int32_t result = EvaluateExpression(context, &value) ? value : 0;
    ReleasePrescan(context);
    return result;
}

struct GuardedSearch {
    ScanContext* context;
    const ModeFlags* modes;
    int32_t value;
};

void RunGuardedSearch(void* argument) {
    auto* search = static_cast<GuardedSearch*>(argument);
    search->value = SearchText(*search->context, *search->modes);
}

// What a watched source's fetch needs besides its text.
struct WatchedFetch {
    ScanContext* context;
    const WindowWatch* watch;
    platform::SearchFile* file;  // the file's windows, or null for a buffer
    const uint8_t* buffer;
    TextSource* inner = nullptr;  // the source whose windows are watched, if any
};

// 0 (and the search stopped) when the watch says so.
bool WatchAllows(WatchedFetch& fetch, Position reached) {
    if (fetch.watch == nullptr || fetch.watch->reached(fetch.watch->context, reached) != 0) return true;
    fetch.context->stopped = 1;
    return false;
}

// The source's windows are the file's, fetched with ShowSearchFile.
int FetchFileWindow(TextSource* source, Position first, Position minimum) {
    auto& fetch = *static_cast<WatchedFetch*>(source->context);
    platform::SearchFile* file = fetch.file;
    if (!platform::ShowSearchFile(file, static_cast<uint64_t>(first), static_cast<size_t>(minimum))) return 0;
    source->window =
        TextWindow{file->view, static_cast<Position>(file->viewOffset), static_cast<Position>(file->viewSize)};
    return WatchAllows(fetch, source->window.origin + source->window.size) ? 1 : 0;
}

// A buffer's windows: kWatchedBufferWindow bytes from `first`, or more when
// the scan needs them.
int FetchBufferWindow(TextSource* source, Position first, Position minimum) {
    auto& fetch = *static_cast<WatchedFetch*>(source->context);
    const Position wanted = minimum > kWatchedBufferWindow ? minimum : kWatchedBufferWindow;
    const Position size = wanted < source->size - first ? wanted : source->size - first;
    source->window = TextWindow{fetch.buffer + first, first, size};
    return WatchAllows(fetch, first + size) ? 1 : 0;
}

// Another source's windows, shown through this one: the inner fetch moves
// the inner window and may lower the inner size, and both are copied out.
int FetchInnerWindow(TextSource* source, Position first, Position minimum) {
    auto& fetch = *static_cast<WatchedFetch*>(source->context);
    TextSource& inner = *fetch.inner;
    const int fetched = inner.fetch(&inner, first, minimum);
    source->window = inner.window;
    if (inner.size < source->size) source->size = inner.size;
    if (!fetched) return 0;
    return WatchAllows(fetch, source->window.origin + source->window.size) ? 1 : 0;
}

}  // namespace

int32_t SearchText(ScanContext& context, const ModeFlags& modes) {
    context.stopped = 0;
    if (context.compiled == nullptr || context.compiled->items == nullptr || context.compiled->itemCount == 0)
        return 0;
    return modes.booleanMode == 1 ? SearchBoolean(context) : SearchOneItem(context);
}

int32_t SearchBuffer(ScanContext& context, const ModeFlags& modes, const uint8_t* data, Position size,
                     const WindowWatch* watch) {
    TextSource source = WholeTextSource(data, size);
    WatchedFetch fetch{&context, watch, nullptr, data};
    if (watch != nullptr && data != nullptr && size > kWatchedBufferWindow) {
        source.fetch = FetchBufferWindow;
        source.context = &fetch;
        source.window = TextWindow{};
    }
    TextSource* previous = context.source;
    context.source = &source;
    const int32_t value = SearchText(context, modes);
    context.source = previous;
    return value;
}

int32_t SearchWatchedSource(ScanContext& context, const ModeFlags& modes, TextSource& source,
                            const WindowWatch* watch) {
    TextSource* previous = context.source;
    if (watch == nullptr || source.fetch == nullptr) {
        context.source = &source;
        const int32_t value = SearchText(context, modes);
        context.source = previous;
        return value;
    }
    WatchedFetch fetch{&context, watch, nullptr, nullptr, &source};
    // Empty at first, so that the first window is told too.
    TextSource watched{FetchInnerWindow, &fetch, source.size, TextWindow{}};
    context.source = &watched;
    const int32_t value = SearchText(context, modes);
    context.source = previous;
    if (watched.size < source.size) source.size = watched.size;
    return value;
}

FileSearchOutcome SearchOpenFile(ScanContext& context, const ModeFlags& modes, platform::SearchFile& file,
                                 const WindowWatch* watch) {
    WatchedFetch fetch{&context, watch, &file, nullptr};
    TextSource source{};
    source.fetch = FetchFileWindow;
    source.context = &fetch;
    source.size = static_cast<Position>(file.size);
    TextSource* previous = context.source;
    context.source = &source;
    GuardedSearch search{&context, &modes, 0};
    FileSearchOutcome outcome{0, 1, 0};
    outcome.completed = platform::RunGuardedScan(RunGuardedSearch, &search, &file, &outcome.faultOffset);
    if (!outcome.completed) ReleasePrescan(context);
    outcome.value = outcome.completed ? search.value : 0;
    context.source = previous;
    return outcome;
}

int32_t SearchTextInRanges(ScanContext& context, const ModeFlags& modes, const RangePlan& plan,
                           int64_t* rangesScanned) {
    RangeSearch search{plan, BufferReaders(*context.source), {0}, {0}};
    const ItemRunner previous = context.itemRunner;
    context.itemRunner = RangeItemRunner(search);
    const int32_t value = SearchText(context, modes);
    context.itemRunner = previous;
    if (rangesScanned != nullptr) *rangesScanned = search.rangesScanned.load();
    return value;
}

FileSearchOutcome SearchOpenFileInRanges(ScanContext& context, const ModeFlags& modes, platform::SearchFile& file,
                                         const RangePlan& plan, int64_t* rangesScanned) {
    platform::ShareViews(file);
    FileReaders readers{&file, {0}, {UINT64_MAX}};
    RangeSearch search{plan, SharedFileReaders(readers), {0}, {0}};
    const ItemRunner previous = context.itemRunner;
    context.itemRunner = RangeItemRunner(search);
    FileSearchOutcome outcome = SearchOpenFile(context, modes, file);
    context.itemRunner = previous;
    if (rangesScanned != nullptr) *rangesScanned = search.rangesScanned.load();
    const auto shortfall = static_cast<platform::ReadShortfall>(readers.shortfall.load());
    if (static_cast<int>(shortfall) > static_cast<int>(file.shortfall)) file.shortfall = shortfall;
    const uint64_t faultOffset = readers.faultOffset.load();
    if (faultOffset != UINT64_MAX && (!outcome.completed ? faultOffset < outcome.faultOffset : true)) {
        outcome.completed = 0;
        outcome.faultOffset = faultOffset;
    }
    // A range whose text ended early, with no fault: the file shrank.
    if (search.readFailed.load() && outcome.completed && file.shortfall == platform::ReadShortfall::None)
        file.shortfall = platform::ReadShortfall::FileShrank;
    if (!outcome.completed) outcome.value = 0;
    return outcome;
}

}  // namespace trawl
