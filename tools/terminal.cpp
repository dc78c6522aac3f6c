/*
 * Serialises what the search writes to its two output streams, so that results, messages and the
 * progress line do not mix. Block and Message take lock_ and either write at once or, in sorted
 * mode, store the text in kept_, while a thread running DrawProgress repaints the progress line
 * under the same lock. Finish stops that thread, writes what was kept and flushes pending_, so
 * output may still be waiting until it has run. The first failed write to standard output sets
 * stopped_, and later results are not written.
 */
#include "terminal.h"

#include <chrono>
#include <cstdio>

#include "os.h"

namespace trawl_cli {
namespace {

constexpr uint64_t kProgressDelayMs = 500;
constexpr auto kProgressInterval = std::chrono::milliseconds(100);
// Output to a file or pipe is written in pieces of this size, as grep and
// ripgrep write theirs, rather than a write per file.
constexpr size_t kBufferSize = 64 * 1024;

// Works from the right, so that a new comma never shifts the places still to come: 1234567 becomes
// 1234,567 and then 1,234,567.
std::string Grouped(uint64_t value) {
    std::string digits = std::to_string(value);
    for (int at = static_cast<int>(digits.size()) - 3; at > 0; at -= 3) digits.insert(static_cast<size_t>(at), ",");
    return digits;
}

std::string Bytes(uint64_t bytes) {
    static const char* const kUnits[] = {"B", "KiB", "MiB", "GiB", "TiB"};
    double value = static_cast<double>(bytes);
    int unit = 0;
    while (value >= 1024 && unit < 4) {
        value /= 1024;
        ++unit;
    }
    char text[32];
    std::snprintf(text, sizeof text, unit == 0 ? "%.0f %s" : "%.1f %s", value, kUnits[unit]);
    return text;
}

// The end of UTF-8 `text` in at most `columns` characters: a long directory
// keeps its end, which says most.
std::string Tail(const std::string& text, size_t columns) {
    auto starts = [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; };
    size_t count = 0;
    for (char c : text) count += starts(c) ? 1 : 0;
    if (count <= columns) return text;
    if (columns < 4) return std::string();
    // Leaves room for the three dots: with 8 characters and 6 columns, 5 are skipped and the last
    // 3 follow the dots.
    size_t skip = count - (columns - 3);
    size_t at = 0;
    for (; at < text.size(); ++at) {
        if (!starts(text[at])) continue;
        if (skip == 0) break;
        --skip;
    }
    return "..." + text.substr(at);
}

}  // namespace

// As plain bytes '/' (0x2F) sorts after '.' (0x2E); 0x01 puts the end of a component below any
// printable character.
std::string PathSortKey(const std::string& path) {
    std::string key = path;
    for (char& c : key)
        if (c == '/' || c == os::kSeparator) c = '\x01';
    return key;
}

Terminal::Terminal(const Setup& setup) : setup_(setup) {
    // Set before the thread starts, because DrawProgress measures its delay from it.
    start_ = os::MonotonicMilliseconds();
    if (setup_.progress) progressThread_ = std::thread([this] { DrawProgress(); });
}

Terminal::~Terminal() { Finish(); }

void Terminal::WriteOut(const std::string& text) {
    if (setup_.buffered) {
        pending_ += text;
        if (pending_.size() >= kBufferSize) Flush();
        return;
    }
    if (text.empty() || stopped_) return;
    std::string error;
    const int outcome = os::Write(os::Stream::Output, text.data(), text.size(), &error);
    if (outcome == 0) return;
    brokenPipe_ = outcome == os::kBrokenPipe;
    writeError_ = error;
    // Stored last, so that a thread that sees Stopped() return true also sees the brokenPipe_ set
    // above.
    stopped_ = true;
}

void Terminal::Flush() {
    if (pending_.empty() || stopped_) return;
    std::string error;
    const int outcome = os::Write(os::Stream::Output, pending_.data(), pending_.size(), &error);
    pending_.clear();
    if (outcome == 0) return;
    brokenPipe_ = outcome == os::kBrokenPipe;
    writeError_ = error;
    stopped_ = true;
}

void Terminal::Block(const std::string& key, const std::string& text) {
    // Returning before firstBlock_ changes keeps a file without output from causing a separator.
    if (text.empty()) return;
    std::lock_guard<std::mutex> hold(lock_);
    if (setup_.sorted) {
        // Entries with equal keys stay in the order they came; the message half is empty here, as
        // the output half is in Message.
        kept_.emplace(PathSortKey(key), std::make_pair(text, std::string()));
        return;
    }
    ClearProgressLocked();
    if (!firstBlock_ && setup_.blankBetween) WriteOut("\n");
    if (!firstBlock_ && setup_.dashesBetween) WriteOut("--\n");
    firstBlock_ = false;
    WriteOut(text);
}

void Terminal::Message(const std::string& key, const std::string& text) {
    const std::string line = "trawl: " + text + "\n";
    std::lock_guard<std::mutex> hold(lock_);
    // Once Finish has begun, kept_ may already have been printed, so a late message goes straight
    // out.
    if (setup_.sorted && !finishing_) {
        kept_.emplace(PathSortKey(key), std::make_pair(std::string(), line));
        return;
    }
    ClearProgressLocked();
    std::string ignored;
    os::Write(os::Stream::Error, line.data(), line.size(), &ignored);
}

void Terminal::Finish() {
    {
        std::lock_guard<std::mutex> hold(lock_);
        if (finishing_) return;
        finishing_ = true;
    }
    wake_.notify_all();
    // Joined with lock_ released: the thread must take the lock again to leave its wait and see
    // finishing_.
    if (progressThread_.joinable()) progressThread_.join();
    std::lock_guard<std::mutex> hold(lock_);
    ClearProgressLocked();
    for (const auto& entry : kept_) {
        const std::string& text = entry.second.first;
        const std::string& message = entry.second.second;
        if (!text.empty()) {
            if (!firstBlock_ && setup_.blankBetween) WriteOut("\n");
            if (!firstBlock_ && setup_.dashesBetween) WriteOut("--\n");
            firstBlock_ = false;
            WriteOut(text);
        }
        if (!message.empty()) {
            std::string ignored;
            os::Write(os::Stream::Error, message.data(), message.size(), &ignored);
        }
    }
    kept_.clear();
    Flush();
}

std::string Terminal::WriteError() const {
    std::lock_guard<std::mutex> hold(lock_);
    return writeError_;
}

void Terminal::CountWith(std::function<Progress()> counter) {
    std::lock_guard<std::mutex> hold(lock_);
    counter_ = std::move(counter);
}

void Terminal::EnterDirectory(const std::string& path) {
    if (!setup_.progress) return;
    std::lock_guard<std::mutex> hold(lock_);
    directory_ = path;
}

void Terminal::HoldProgress(bool hold) {
    if (!setup_.progress) return;
    if (hold) {
        // Raised before the lock is taken, so that DrawProgress cannot put a line back after the
        // clearing below. A count rather than a flag lets holds overlap, and each needs its own
        // release.
        holds_.fetch_add(1);
        std::lock_guard<std::mutex> guard(lock_);
        ClearProgressLocked();
    } else {
        holds_.fetch_sub(1);
    }
}

void Terminal::ClearProgressLocked() {
    if (!progressShown_) return;
    std::string ignored;
    os::Write(os::Stream::Error, "\r\x1b[K", 4, &ignored);
    progressShown_ = false;
}

void Terminal::DrawProgress() {
    std::unique_lock<std::mutex> hold(lock_);
    while (!finishing_) {
        wake_.wait_for(hold, kProgressInterval);
        if (finishing_ || holds_.load() > 0 || !counter_ || os::MonotonicMilliseconds() - start_ < kProgressDelayMs)
            continue;
        // Runs with lock_ held, so the counter must not call a method of this object that takes
        // the lock.
        const Progress now = counter_();
        std::string line = "trawl: " + Grouped(now.files) + " files, " + Bytes(now.bytes) + " searched, " +
                           Grouped(now.satisfied) + " satisfied";
        const size_t columns = static_cast<size_t>(os::TerminalColumns());
        // The 8 guarantees Tail at least 5 columns. With 80 columns and a line of 50, Tail gets
        // 26, and 50 + 3 + 26 is 79, one less than the width.
        if (!directory_.empty() && line.size() + 8 < columns) line += " - " + Tail(directory_, columns - line.size() - 4);
        if (line.size() >= columns) line.resize(columns - 1);
        const std::string text = "\r\x1b[K" + line;
        std::string ignored;
        os::Write(os::Stream::Error, text.data(), text.size(), &ignored);
        progressShown_ = true;
    }
}

}  // namespace trawl_cli
