/*
 * Carries results from the walk's workers to the caller's callback, and archive jobs to the thread
 * that serves them. An entry goes straight through to the callback, with no lock held, or is
 * deep-copied under path sorting and replayed once the workers have finished adding. A nonzero
 * return from the callback sets the shared stop flag, which suppresses later calls. The desk is a
 * single-slot handoff: a worker posts a job and sleeps until the serving thread marks it done.
 */
#include "walk/delivery.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace trawl::walk {

bool WantsText(const Settings& settings, const trawl_walk_entry& entry) {
    return entry.result != nullptr && entry.result->value == 1 && settings.mode == TRAWL_SEARCH_ALL_HITS &&
           !settings.Has(TRAWL_WALK_COUNT_HITS);
}

void Delivery::Call(const trawl_walk_entry& entry) {
    if (Stopping()) return;
    if (callback_(context_, &entry) != 0) Stop();
}

void Delivery::Deliver(const trawl_walk_entry& entry) {
    if (entry.code != TRAWL_OK) counters_->errors.fetch_add(1, std::memory_order_relaxed);
    if (!settings_.Has(TRAWL_WALK_SORT_PATH)) return Call(entry);
    KeptEntry kept;
    kept.code = entry.code;
    kept.name = entry.name;
    kept.path = entry.path;
    if (entry.error != nullptr) kept.error = *entry.error;
    bool copied = true;
    if (entry.result != nullptr) {
        // The copied struct still holds the worker's `found` pointer; DeliverKept points it at the
        // kept copy before use.
        kept.searched = true;
        kept.result = *entry.result;
        if (entry.result->found != nullptr) copied &= kept.found.Assign(entry.result->found, entry.result->item_count);
    }
    copied &= kept.hits.Assign(entry.hits, static_cast<size_t>(entry.hit_count));
    kept.utf16 = entry.utf16;
    kept.headHasNul = entry.head_has_nul;
    if (WantsText(settings_, entry) && entry.text != nullptr) {
        copied &= kept.text.Assign(entry.text, entry.text_size);
        kept.hasText = true;
    }
    if (!copied) {
        // The file's results cannot be kept for the end: it is delivered as
        // the error it became.
        kept.code = TRAWL_ERR_NO_MEMORY;
        // With `searched` false, DeliverKept leaves the entry's result null, so only the error
        // describes the file.
        kept.searched = kept.hasText = false;
        kept.error = trawl_error{};
        kept.error.code = TRAWL_ERR_NO_MEMORY;
        kept.error.position = -1;
        std::snprintf(kept.error.message, sizeof kept.error.message, "%s", "no memory to keep the file's results");
        counters_->errors.fetch_add(1, std::memory_order_relaxed);
    }
    // The copying above runs unlocked; workers wait for each other only for the append.
    std::lock_guard<std::mutex> hold(keptLock_);
    kept_.push_back(std::move(kept));
}

void Delivery::Fail(const String& name, int32_t code, const String& message) {
    trawl_error error{};
    error.code = code;
    error.position = -1;
    std::snprintf(error.message, sizeof error.message, "%s", message.c_str());
    trawl_walk_entry entry{};
    entry.size = sizeof entry;
    entry.code = code;
    entry.name = name.c_str();
    entry.path = name.c_str();
    // A pointer to a local is enough: Deliver either calls back before returning or copies the
    // error.
    entry.error = &error;
    entry.descriptor = -1;
    Deliver(entry);
}

void Delivery::DeliverKept() {
    // Reads `kept_` without `keptLock_`, so no worker may still be delivering. Entries of equal
    // name keep their order of arrival.
    std::stable_sort(kept_.begin(), kept_.end(),
                     [](const KeptEntry& left, const KeptEntry& right) { return left.name < right.name; });
    for (KeptEntry& kept : kept_) {
        if (Stopping()) break;
        trawl_walk_entry entry{};
        entry.size = sizeof entry;
        entry.code = kept.code;
        entry.name = kept.name.c_str();
        entry.path = kept.path.c_str();
        entry.error = kept.code != TRAWL_OK ? &kept.error : nullptr;
        if (kept.searched) {
            kept.result.found = kept.found.empty() ? nullptr : kept.found.data();
            entry.result = &kept.result;
        }
        entry.hits = kept.hits.data();
        entry.hit_count = kept.hits.size();
        if (kept.hasText) {
            // Empty text still gets a non-null pointer, which tells it apart from text that was
            // not kept.
            static const uint8_t kNothing = 0;
            entry.text = kept.text.empty() ? &kNothing : kept.text.data();
            entry.text_size = kept.text.size();
        }
        entry.descriptor = -1;
        entry.utf16 = kept.utf16;
        entry.head_has_nul = kept.headHasNul;
        Call(entry);
    }
    kept_.clear();
}

void ExtractionDesk::RunJob(const Job& job) {
    // Held until the job is done, since `job_` and `done_` have room for one worker's job.
    std::lock_guard<std::mutex> one(queue_);
    std::unique_lock<std::mutex> hold(lock_);
    if (closed_) {
        hold.unlock();
        // After Close nobody may be serving, so the worker runs the job itself instead of waiting
        // forever.
        return job.run(job.context);
    }
    // Points into the worker's stack, valid because the worker waits below until `done_`.
    job_ = &job;
    done_ = false;
    wake_.notify_all();
    wake_.wait(hold, [this] { return done_; });
}

void ExtractionDesk::Serve() {
    std::unique_lock<std::mutex> hold(lock_);
    for (;;) {
        wake_.wait(hold, [this] { return job_ != nullptr || closed_; });
        // A job posted before Close is still run, as the loop ends only with the slot empty.
        if (job_ == nullptr) return;
        const Job* job = job_;
        // Unlocked during the job, so Close need not wait for a long extraction.
        hold.unlock();
        job->run(job->context);
        hold.lock();
        job_ = nullptr;
        done_ = true;
        wake_.notify_all();
    }
}

void ExtractionDesk::Close() {
    std::lock_guard<std::mutex> hold(lock_);
    closed_ = true;
    wake_.notify_all();
}

}  // namespace trawl::walk
