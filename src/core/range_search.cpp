#include "core/range_search.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>

#include "expr/search_item.h"
#include "platform/platform.h"

namespace trawl {
namespace {

constexpr Position kMebibyte = 1 << 20;
constexpr Position kRangeAlignment = 2 * kMebibyte;
constexpr Position kSmallestRange = 4 * kMebibyte;
constexpr Position kLargestRange = 64 * kMebibyte;
constexpr Position kRangesPerThread = 8;

// One range's matches of the item, first and last byte of each, in the order
// the scan found them.
struct MatchList {
    int64_t* pairs;
    int64_t count;
    int64_t capacity;
};

bool Append(MatchList& list, Position first, Position last) {
    if (list.count == list.capacity) {
        const int64_t capacity = list.capacity == 0 ? 64 : list.capacity * 2;
        auto* pairs = static_cast<int64_t*>(
            platform::Reallocate(list.pairs, static_cast<size_t>(capacity) * 2 * sizeof(int64_t)));
        if (pairs == nullptr) return false;
        list.pairs = pairs;
        list.capacity = capacity;
    }
    list.pairs[2 * list.count] = first;
    list.pairs[2 * list.count + 1] = last;
    ++list.count;
    return true;
}

enum class SlotState { Free, Claimed, Done };

struct RangeSlot {
    MatchList matches;
    SlotState state;
    int faulted;     // the range's text could not be read
    int incomplete;  // its matches did not fit: the caller scans it again
};

// One item's scan in ranges, shared by the threads that take part.
struct ItemPass {
    RangeSearch* search;
    ScanContext* caller;
    const SearchItem* item;
    Position size;
    Position rangeBytes;
    int64_t rangeCount;
    int64_t window;  // ranges held at once, slots[range % window]
    RangeSlot* slots;

    std::mutex lock;
    std::condition_variable changed;
    int64_t nextRange = 0;  // the next range to take
    int64_t handedOver = 0;  // ranges whose matches went to the sink
    int32_t helpersOut = 0;  // helper tasks queued or running
    bool cancelled = false;  // no more ranges are wanted
    // Value-only: the first range in which the item was found.
    std::atomic<int64_t> firstFound{INT64_MAX};
};

StartRange RangeAt(const ItemPass& pass, int64_t index) {
    const Position first = index * pass.rangeBytes;
    return StartRange{first, std::min(pass.size, first + pass.rangeBytes)};
}

// A scan context over `source` for the starts in `range`, its matches going
// to `sink`; it shares the caller's compiled expression and settings.
ScanContext RangeContext(const ItemPass& pass, TextSource* source, const StartRange* range, HitSink sink) {
    ScanContext context{};
    context.compiled = pass.caller->compiled;
    context.settings = pass.caller->settings;
    context.findData = pass.caller->findData;
    context.firstMatchOnly = pass.caller->firstMatchOnly;
    context.source = source;
    context.sink = sink;
    context.range = range;
    return context;
}

struct RangeJob {
    ItemPass* pass;
    TextSource* source;
    int64_t index;
    RangeSlot* slot;
};

HitAnswer KeepInSlot(void* argument, int32_t, Position first, Position last) {
    auto* job = static_cast<RangeJob*>(argument);
    if (!Append(job->slot->matches, first, last)) {
        job->slot->incomplete = 1;
        return HitAnswer::StopItem;
    }
    return HitAnswer::Continue;
}

void ScanRange(void* argument) {
    auto* job = static_cast<RangeJob*>(argument);
    const StartRange range = RangeAt(*job->pass, job->index);
    ScanContext context = RangeContext(*job->pass, job->source, &range, HitSink{KeepInSlot, job});
    job->pass->item->matchProc(context, *job->pass->item);
}

// Scans range `index` into its slot through `reader`. A value-only scan
// skips a range after one that found the item.
void FillSlot(ItemPass& pass, void* reader, TextSource* source, int64_t index) {
    RangeSlot& slot = pass.slots[index % pass.window];
    if (pass.caller->firstMatchOnly && index > pass.firstFound.load(std::memory_order_acquire)) return;
    const StartRange range = RangeAt(pass, index);
    const RangeReaders& readers = pass.search->readers;
    if (readers.readAhead != nullptr) readers.readAhead(readers.context, reader, range.first, range.end - range.first);
    RangeJob job{&pass, source, index, &slot};
    if (!readers.guard(readers.context, reader, ScanRange, &job)) slot.faulted = 1;
    pass.search->rangesScanned.fetch_add(1, std::memory_order_relaxed);
    if (slot.matches.count > 0) {
        int64_t seen = pass.firstFound.load(std::memory_order_relaxed);
        while (index < seen && !pass.firstFound.compare_exchange_weak(seen, index, std::memory_order_acq_rel)) {
        }
    }
}

// Whether a range may be taken now: it exists, it is wanted and its slot is free.
bool CanTake(const ItemPass& pass) {
    return !pass.cancelled && pass.nextRange < pass.rangeCount && pass.nextRange < pass.handedOver + pass.window;
}

// Takes the next range (the lock held), scans it without the lock, and
// marks it done.
void TakeAndScan(ItemPass& pass, std::unique_lock<std::mutex>& hold, void* reader, TextSource* source) {
    const int64_t index = pass.nextRange++;
    RangeSlot& slot = pass.slots[index % pass.window];
    slot.state = SlotState::Claimed;
    hold.unlock();
    FillSlot(pass, reader, source, index);
    hold.lock();
    slot.state = SlotState::Done;
    pass.changed.notify_all();
}

void RunHelper(void* argument) {
    auto& pass = *static_cast<ItemPass*>(argument);
    const RangeReaders& readers = pass.search->readers;
    TextSource* source = nullptr;
    void* reader = readers.open(readers.context, &source);
    std::unique_lock<std::mutex> hold(pass.lock);
    while (reader != nullptr) {
        pass.changed.wait(hold, [&pass] { return CanTake(pass) || pass.cancelled || pass.nextRange >= pass.rangeCount; });
        if (!CanTake(pass)) break;
        TakeAndScan(pass, hold, reader, source);
    }
    hold.unlock();
    if (reader != nullptr) readers.close(readers.context, reader);
    hold.lock();
    --pass.helpersOut;
    pass.changed.notify_all();
}

// ---- Handing the matches over ---------------------------------------------

// The one-thread scan's state between ranges.
struct Handover {
    Position resume = 0;  // the first start the one-thread scan would look at next
    int found = 0;
    bool done = false;    // the item's scan ended (the sink, a fault, or the first match of a value-only scan)
};

// Hands one match to the caller's sink as the one-thread loop would.
void HandOver(ItemPass& pass, Handover& state, Position first, Position last) {
    state.found = 1;
    state.resume = last + 1;
    if (!RecordMatch(*pass.caller, *pass.item, first, last)) state.done = true;
}

// The index of the first match in `list` that starts at or after `from`.
int64_t FirstFrom(const MatchList& list, Position from) {
    int64_t low = 0, high = list.count;
    while (low < high) {
        const int64_t middle = low + (high - low) / 2;
        if (list.pairs[2 * middle] < from) low = middle + 1;
        else high = middle;
    }
    return low;
}

void HandOverFrom(ItemPass& pass, Handover& state, const MatchList& list, int64_t index) {
    for (; index < list.count && !state.done; ++index)
        HandOver(pass, state, list.pairs[2 * index], list.pairs[2 * index + 1]);
}

// The caller's own scan from `resume`, until it meets a match the range's
// scan found: from there on the two scans agree.
struct Rejoin {
    ItemPass* pass;
    Handover* state;
    const MatchList* list;  // null: the range's matches are not known
    TextSource* source;
    StartRange range;
};

HitAnswer TakeRejoining(void* argument, int32_t, Position first, Position last) {
    auto& rejoin = *static_cast<Rejoin*>(argument);
    if (rejoin.list != nullptr) {
        const int64_t index = FirstFrom(*rejoin.list, first);
        if (index < rejoin.list->count && rejoin.list->pairs[2 * index] == first &&
            rejoin.list->pairs[2 * index + 1] == last) {
            HandOverFrom(*rejoin.pass, *rejoin.state, *rejoin.list, index);
            return HitAnswer::StopItem;
        }
    }
    HandOver(*rejoin.pass, *rejoin.state, first, last);
    return rejoin.state->done ? HitAnswer::StopItem : HitAnswer::Continue;
}

void ScanRejoining(void* argument) {
    auto& rejoin = *static_cast<Rejoin*>(argument);
    ScanContext context = RangeContext(*rejoin.pass, rejoin.source, &rejoin.range, HitSink{TakeRejoining, &rejoin});
    context.firstMatchOnly = 0;  // the caller's sink decides when the item ends
    rejoin.pass->item->matchProc(context, *rejoin.pass->item);
}

// Hands over range `index`'s matches from where the one-thread scan stands.
// A range's scan began at its first start; it found the matches the
// one-thread scan would, from the first of them at or after `resume`, unless
// a match it found before that one reaches over `resume` (then the scans
// part there, and the caller scans on itself until they meet again).
void HandOverRange(ItemPass& pass, Handover& state, int64_t index, void* reader, TextSource* source) {
    const RangeSlot& slot = pass.slots[index % pass.window];
    const StartRange range = RangeAt(pass, index);
    if (state.done || state.resume >= range.end) return;
    if (slot.faulted) {
        pass.search->readFailed.store(1, std::memory_order_relaxed);
        state.done = true;
        return;
    }
    const MatchList& list = slot.matches;
    const int64_t next = FirstFrom(list, state.resume);
    const bool agree = !slot.incomplete && (next == 0 || list.pairs[2 * (next - 1) + 1] < state.resume);
    if (agree) {
        HandOverFrom(pass, state, list, next);
        return;
    }
    Rejoin rejoin{&pass, &state, slot.incomplete ? nullptr : &list, source, StartRange{state.resume, range.end}};
    const RangeReaders& readers = pass.search->readers;
    pass.search->rangesScanned.fetch_add(1, std::memory_order_relaxed);
    if (!readers.guard(readers.context, reader, ScanRejoining, &rejoin)) {
        pass.search->readFailed.store(1, std::memory_order_relaxed);
        state.done = true;
    }
}

void FreeSlot(RangeSlot& slot) {
    platform::Release(slot.matches.pairs);
    slot = RangeSlot{};
}

// The calling thread's part: it hands the ranges over in order, and scans
// ranges itself while the next one to hand over is not done.
int HandOverAll(ItemPass& pass, void* reader, TextSource* source) {
    Handover state;
    std::unique_lock<std::mutex> hold(pass.lock);
    for (int64_t index = 0; index < pass.rangeCount && !state.done; ++index) {
        RangeSlot& slot = pass.slots[index % pass.window];
        while (index >= pass.nextRange || slot.state != SlotState::Done) {
            if (CanTake(pass)) TakeAndScan(pass, hold, reader, source);
            else pass.changed.wait(hold);
        }
        hold.unlock();
        HandOverRange(pass, state, index, reader, source);
        FreeSlot(slot);
        hold.lock();
        ++pass.handedOver;
        pass.changed.notify_all();
    }
    pass.cancelled = true;
    pass.changed.notify_all();
    return state.found;
}

// Waits for the helpers: those that never started are withdrawn.
void EndPass(ItemPass& pass) {
    std::unique_lock<std::mutex> hold(pass.lock);
    pass.cancelled = true;
    pass.changed.notify_all();
    hold.unlock();
    const int32_t withdrawn = pass.search->plan.pool != nullptr ? WithdrawTasks(*pass.search->plan.pool, &pass) : 0;
    hold.lock();
    pass.helpersOut -= withdrawn;
    pass.changed.wait(hold, [&pass] { return pass.helpersOut == 0; });
    hold.unlock();
    for (int64_t i = 0; i < pass.window; ++i) FreeSlot(pass.slots[i]);
}

int32_t HelpersFor(const ItemPass& pass) {
    const RangePlan& plan = pass.search->plan;
    if (plan.pool == nullptr) return 0;
    const int64_t wanted = std::min<int64_t>(plan.threads - 1, pass.rangeCount - 1);
    return static_cast<int32_t>(std::max<int64_t>(0, std::min<int64_t>(wanted, PoolThreads(*plan.pool))));
}

int RunItemInRanges(void* argument, ScanContext& caller, const SearchItem& item) {
    auto& search = *static_cast<RangeSearch*>(argument);
    const Position size = caller.source->size;
    const Position rangeBytes = ChooseRangeBytes(search.plan, size);
    if (caller.range != nullptr || search.plan.threads < 2 || size <= rangeBytes) return item.matchProc(caller, item);
    const RangeReaders& readers = search.readers;
    TextSource* source = nullptr;
    void* reader = readers.open(readers.context, &source);
    ItemPass pass;
    pass.search = &search;
    pass.caller = &caller;
    pass.item = &item;
    pass.size = size;
    pass.rangeBytes = rangeBytes;
    pass.rangeCount = (size + rangeBytes - 1) / rangeBytes;
    pass.window = std::min<int64_t>(pass.rangeCount, 2 * static_cast<int64_t>(search.plan.threads) + 2);
    pass.slots = static_cast<RangeSlot*>(platform::AllocateZeroed(static_cast<size_t>(pass.window) * sizeof(RangeSlot)));
    if (reader == nullptr || pass.slots == nullptr) {
        if (reader != nullptr) readers.close(readers.context, reader);
        platform::Release(pass.slots);
        return item.matchProc(caller, item);
    }
    const int32_t helpers = HelpersFor(pass);
    for (int32_t i = 0; i < helpers; ++i) {
        std::lock_guard<std::mutex> hold(pass.lock);
        if (!SubmitTask(*search.plan.pool, PoolTask{RunHelper, &pass, &pass})) break;
        ++pass.helpersOut;
    }
    const int found = HandOverAll(pass, reader, source);
    EndPass(pass);
    readers.close(readers.context, reader);
    platform::Release(pass.slots);
    return found;
}

}  // namespace

Position ChooseRangeBytes(const RangePlan& plan, Position size) {
    if (plan.rangeBytes > 0) return plan.rangeBytes;
    const Position threads = plan.threads > 1 ? plan.threads : 1;
    const Position even = size / (threads * kRangesPerThread);
    const Position bounded = std::min(kLargestRange, std::max(kSmallestRange, even));
    return bounded - bounded % kRangeAlignment;
}

ItemRunner RangeItemRunner(RangeSearch& search) { return ItemRunner{RunItemInRanges, &search}; }

}  // namespace trawl
