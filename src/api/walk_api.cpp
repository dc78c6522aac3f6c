// The tree search's C entry points (trawl_walk.h): a walk handle holds the
// settings read once and the stop flag another thread or a signal handler
// may set; the walk itself is in walk/.
#include <atomic>
#include <cstdio>
#include <cstring>
#include <new>
#include "platform/heap.h"
#include "trawl_walk.h"
#include "walk/walker.h"

using trawl::platform::String;
using trawl::platform::Vector;

// A stop from a signal handler is a store to this flag: it must be lock-free.
static_assert(std::atomic<bool>::is_always_lock_free, "trawl_walk_stop is async-signal-safe");

// Built by placement new in a block from the platform heap, so it must end through
// trawl_walk_free, which runs the destructor and then releases the block; a plain delete would not
// match.
struct trawl_walk {
    trawl::walk::Settings settings;
    // Cleared when a run ends, not when one starts: a stop asked for between two runs still counts
    // against the next.
    std::atomic<bool> stop{false};
    std::atomic<bool> running{false};
};

namespace {

// Hands the code back so that a caller can report and return in one statement. A message longer
// than the error's array is cut, and the NUL always fits.
int32_t Fail(trawl_error* error, int32_t code, const String& message) {
    if (error != nullptr) {
        *error = trawl_error{};
        error->code = code;
        error->position = -1;
        std::snprintf(error->message, sizeof error->message, "%s", message.c_str());
    }
    return code;
}

}  // namespace

extern "C" {

TRAWL_API void trawl_walk_options_init(trawl_walk_options* options) {
    if (options == nullptr) return;
    *options = trawl_walk_options{};
    // trawl_walk_new refuses a size that ends before the globs field, so options that were merely
    // zeroed do not pass.
    options->size = sizeof *options;
    options->mode = TRAWL_SEARCH_ALL_HITS;
}

TRAWL_API int32_t trawl_walk_new(const trawl_expression* expression, const trawl_walk_options* options,
                                 trawl_walk** out, trawl_error* error) {
    if (out == nullptr) return Fail(error, TRAWL_ERR_INVALID, "no place for the walk");
    *out = nullptr;
    const bool listOnly = options != nullptr && (options->flags & TRAWL_WALK_LIST_ONLY) != 0;
    // Only a walk that lists files can do without an expression.
    if (expression == nullptr && !listOnly) return Fail(error, TRAWL_ERR_INVALID, "no expression");
    if (options != nullptr && options->size < offsetof(trawl_walk_options, globs))
        return Fail(error, TRAWL_ERR_INVALID, "the options' size is not set (trawl_walk_options_init)");
    if (options != nullptr && options->mode != TRAWL_SEARCH_ALL_HITS && options->mode != TRAWL_SEARCH_VALUE_ONLY)
        return Fail(error, TRAWL_ERR_INVALID, "an unknown search mode");
    void* memory = trawl::platform::AllocateZeroed(sizeof(trawl_walk));
    if (memory == nullptr) return Fail(error, TRAWL_ERR_NO_MEMORY, "no memory for the walk");
    auto* walk = new (memory) trawl_walk;
    // The settings' globs and lists are the walk's bookkeeping: a block the
    // heap refuses them makes the walk's creation fail.
    std::atomic<bool> noMemory{false};
    trawl::platform::HeapWatch watch(&noMemory, nullptr);
    String why;
    // A refused block shows in noMemory, not necessarily in the returned value, so both are
    // checked, and the memory failure is the one reported when both occur.
    const bool read = trawl::walk::ReadSettings(expression, options, &walk->settings, &why);
    if (!read || noMemory.load()) {
        trawl_walk_free(walk);
        if (noMemory.load()) return Fail(error, TRAWL_ERR_NO_MEMORY, "no memory for the walk's settings");
        return Fail(error, TRAWL_ERR_INVALID, why);
    }
    *out = walk;
    if (error != nullptr) *error = trawl_error{TRAWL_OK, -1, {}};
    return TRAWL_OK;
}

TRAWL_API void trawl_walk_free(trawl_walk* walk) {
    if (walk == nullptr) return;
    walk->~trawl_walk();
    trawl::platform::Release(walk);
}

TRAWL_API int32_t trawl_walk_run(trawl_walk* walk, const char* const* paths, size_t path_count,
                                 trawl_walk_callback callback, void* context, trawl_walk_totals* totals,
                                 trawl_error* error) {
    if (totals != nullptr) *totals = trawl_walk_totals{};
    if (walk == nullptr || callback == nullptr || (paths == nullptr && path_count > 0))
        return Fail(error, TRAWL_ERR_INVALID, "no walk, callback or paths");
    // All paths are checked before the walk is marked as running, so these early returns have no
    // mark to take back.
    for (size_t i = 0; i < path_count; ++i)
        if (paths[i] == nullptr) return Fail(error, TRAWL_ERR_INVALID, "a path is null");
    // The exchange tests and claims in one step: of two threads that start the same walk, one gets
    // false and goes on, the other leaves without touching the first one's flags. From here on,
    // every way out must pass the store that clears running.
    if (walk->running.exchange(true)) return Fail(error, TRAWL_ERR_INVALID, "the walk is running already");
    trawl::walk::Counters counters;
    {
        // While this scope lasts, a refused block sets outOfMemory and raises the walk's own stop
        // flag. The scope closes before that flag is read and cleared below.
        trawl::platform::HeapWatch watch(&counters.outOfMemory, &walk->stop);
        Vector<String> roots;
        for (size_t i = 0; i < path_count && !counters.outOfMemory.load(); ++i) roots.emplace_back(paths[i]);
        if (!counters.outOfMemory.load())
            trawl::walk::RunWalk(walk->settings, roots, callback, context, &walk->stop, &counters);
    }
    // The stop flag is cleared while the walk is still marked as running. In the other order, a
    // run started in between could lose a stop meant for it.
    const bool stopped = walk->stop.exchange(false);
    walk->running.store(false);
    // The totals are filled before the outcome is judged, so a stopped or failed walk still
    // reports what it had counted.
    if (totals != nullptr) {
        totals->files = counters.files.load();
        totals->satisfied = counters.satisfied.load();
        totals->hits = counters.hits.load();
        totals->bytes = counters.bytes.load();
        totals->errors = counters.errors.load();
    }
    // A stop the heap caused is no memory, not the caller's stop.
    if (counters.outOfMemory.load()) return Fail(error, TRAWL_ERR_NO_MEMORY, "no memory for the walk's bookkeeping");
    if (stopped) return Fail(error, TRAWL_ERR_STOPPED, "the walk was stopped");
    if (error != nullptr) *error = trawl_error{TRAWL_OK, -1, {}};
    return TRAWL_OK;
}

TRAWL_API void trawl_walk_stop(trawl_walk* walk) {
    if (walk != nullptr) trawl::walk::StopWalk(&walk->stop);
}

TRAWL_API int32_t trawl_walk_archive_name(const char* name) {
    return name != nullptr && trawl::walk::IsArchiveName(name) ? 1 : 0;
}

}  // extern "C"
