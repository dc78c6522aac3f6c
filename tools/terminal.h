// Where the results go: standard output, a block per file so that files never
// interleave (or, with --sort path, every block kept and printed in path
// order at the end); messages on standard error as "trawl: PATH: reason";
// and the progress line a long search shows on a terminal, cleared before
// anything else is written and at the end.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>

namespace trawl_cli {

class Terminal {
public:
    struct Setup {
        bool sorted = false;          // --sort path: blocks kept until Finish
        bool blankBetween = false;    // a blank line between files (headings)
        bool dashesBetween = false;   // "--" between files (context lines without headings)
        bool progress = false;        // standard error is a terminal and progress is wanted
        bool buffered = false;        // standard output is not a terminal: written in 64 KiB pieces
    };
    explicit Terminal(const Setup& setup);
    ~Terminal();

    // A file's output; `key` orders it under --sort path.
    void Block(const std::string& key, const std::string& text);
    // A message line ("trawl: ..." and a newline are added).
    void Message(const std::string& key, const std::string& text);
    // Writes what was kept (sorted), stops the progress line and clears it.
    void Finish();

    // True once standard output can no longer be written: the search should
    // stop. BrokenPipe: the reader went away (a quiet end); otherwise the
    // error is in WriteError().
    bool Stopped() const { return stopped_.load(); }
    bool ShowsProgress() const { return setup_.progress; }
    bool BrokenPipe() const { return brokenPipe_; }
    std::string WriteError() const;

    // Progress: drawn by a thread of its own after the first half second, at
    // most every tenth of a second, from what `counter` says then.
    struct Progress {
        uint64_t files = 0, bytes = 0, satisfied = 0;
    };
    void CountWith(std::function<Progress()> counter);
    void EnterDirectory(const std::string& path);
    // While an archive may ask for a password on the terminal, no progress
    // line is drawn.
    void HoldProgress(bool hold);

private:
    void WriteOut(const std::string& text);
    void Flush();
    void ClearProgressLocked();
    void DrawProgress();

    Setup setup_;
    mutable std::mutex lock_;
    bool firstBlock_ = true;
    std::string pending_;  // buffered output not yet written
    std::multimap<std::string, std::pair<std::string, std::string>> kept_;  // key: output, messages
    std::atomic<bool> stopped_{false};
    bool brokenPipe_ = false;
    std::string writeError_;

    std::function<Progress()> counter_;
    std::atomic<int> holds_{0};
    std::string directory_;
    bool progressShown_ = false;
    bool finishing_ = false;
    std::condition_variable wake_;
    std::thread progressThread_;
    uint64_t start_ = 0;
};

// "a/b" before "a.c": paths compared component by component, as a sorted
// walk meets them.
std::string PathSortKey(const std::string& path);

}  // namespace trawl_cli
