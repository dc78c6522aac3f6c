// A stop ends a walk at once even while a worker waits in the read of a
// stream that stays silent (natively a FIFO whose writer writes nothing, on
// Windows a named pipe whose server writes nothing), whether trawl_walk_stop
// comes from another thread (as a console's Ctrl-C handler or a signal
// handler calls it) or the callback asks for it. And a device named as a
// path is read like the empty file it stands for: /dev/null, or NUL.
#include <gtest/gtest.h>

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "api/api_support.h"
#include "support/temp_files.h"
#include "trawl_walk.h"

namespace trawl_test {
namespace {

using Clock = std::chrono::steady_clock;

// A stream that is open for writing but never written, until Close.
class SilentStream {
public:
    SilentStream() {
#if defined(_WIN32)
        path_ = "\\\\.\\pipe\\trawl-walk-stop-" + std::to_string(GetCurrentProcessId()) + "-" +
                std::to_string(next_++);
        server_ = CreateNamedPipeA(path_.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE | PIPE_WAIT, 1, 4096, 4096, 0,
                                   nullptr);
        EXPECT_NE(server_, INVALID_HANDLE_VALUE);
#else
        path_ = (scratch_.path() / "silent-fifo").string();
        EXPECT_EQ(mkfifo(path_.c_str(), 0600), 0);
        writer_ = open(path_.c_str(), O_RDWR | O_NONBLOCK);
        EXPECT_GE(writer_, 0);
#endif
    }
    ~SilentStream() { Close(); }
    // Its reader then sees its end (or a broken pipe).
    void Close() {
#if defined(_WIN32)
        if (server_ != INVALID_HANDLE_VALUE) CloseHandle(server_);
        server_ = INVALID_HANDLE_VALUE;
#else
        if (writer_ >= 0) close(writer_);
        writer_ = -1;
#endif
    }
    const std::string& Path() const { return path_; }

private:
    std::string path_;
#if defined(_WIN32)
    static inline int next_ = 0;
    HANDLE server_ = INVALID_HANDLE_VALUE;
#else
    ScratchDir scratch_;
    int writer_ = -1;
#endif
};

struct StopContext {
    std::atomic<int> entries{0};
    bool callbackStops = false;
};

int OnEntry(void* context, const trawl_walk_entry*) {
    auto* self = static_cast<StopContext*>(context);
    self->entries.fetch_add(1);
    if (!self->callbackStops) return 0;
    // Long enough for the other worker to be waiting in its read.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    return 1;
}

TEST(WalkStop, AStopWakesAWorkerWaitingInAStreamsRead) {
    Compiled expression("invoice");
    ASSERT_NE(expression.expression, nullptr);
    ScratchDir scratch;
    const std::string file = scratch.Write("invoices.txt", "invoice 1001\n");
    struct Case {
        const char* what;
        bool callbackStops;
    };
    for (const Case& c : {Case{"trawl_walk_stop from another thread", false}, Case{"the callback's stop", true}}) {
        SCOPED_TRACE(c.what);
        SilentStream stream;
        trawl_walk_options options;
        trawl_walk_options_init(&options);
        options.threads = 2;
        trawl_walk* walk = nullptr;
        ASSERT_EQ(trawl_walk_new(expression.expression, &options, &walk, nullptr), TRAWL_OK);
        StopContext context;
        context.callbackStops = c.callbackStops;
        std::vector<std::string> paths = {stream.Path()};
        if (c.callbackStops) paths.push_back(file);
        std::vector<const char*> roots;
        for (const std::string& path : paths) roots.push_back(path.c_str());
        std::atomic<int64_t> endedAt{0};
        auto run = std::async(std::launch::async, [&] {
            const int32_t code = trawl_walk_run(walk, roots.data(), roots.size(), OnEntry, &context, nullptr, nullptr);
            endedAt = Clock::now().time_since_epoch().count();
            return code;
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the worker is in its read by now
        const Clock::time_point stoppedAt = Clock::now();
        if (!c.callbackStops) trawl_walk_stop(walk);
        const bool ended = run.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
        if (!ended) stream.Close();  // the stop did not reach the read: end it, so that the walk ends
        const int32_t code = run.get();
        EXPECT_TRUE(ended) << "the walk went on waiting for the stream";
        EXPECT_EQ(code, TRAWL_ERR_STOPPED);
        // Within a second of the stop (the callback's stop comes 300 ms after
        // its file's entry, which is at least as late as the first sleep).
        const double seconds =
            std::chrono::duration<double>(Clock::time_point(Clock::duration(endedAt.load())) - stoppedAt).count();
        EXPECT_LT(seconds, c.callbackStops ? 1.3 : 1.0);
        // The stopped stream is no entry, no error: only the file, when named.
        EXPECT_EQ(context.entries.load(), c.callbackStops ? 1 : 0);
        trawl_walk_free(walk);
    }
}

TEST(WalkStop, ADeviceNamedIsReadAsTheEmptyStreamItIs) {
    Compiled expression("invoice");
    ASSERT_NE(expression.expression, nullptr);
    trawl_walk_options options;
    trawl_walk_options_init(&options);
    trawl_walk* walk = nullptr;
    ASSERT_EQ(trawl_walk_new(expression.expression, &options, &walk, nullptr), TRAWL_OK);
#if defined(_WIN32)
    const std::vector<std::string> devices = {"NUL", "nul", "NUL:", "\\\\.\\NUL"};
#else
    const std::vector<std::string> devices = {"/dev/null"};
#endif
    for (const std::string& device : devices) {
        SCOPED_TRACE(device);
        struct Seen {
            int entries = 0;
            int32_t code = -1;
            bool searched = false;
            int32_t value = -1;
            std::string name;
        } seen;
        auto onEntry = [](void* context, const trawl_walk_entry* entry) {
            auto* self = static_cast<Seen*>(context);
            ++self->entries;
            self->code = entry->code;
            self->searched = entry->result != nullptr;
            if (entry->result != nullptr) self->value = entry->result->value;
            self->name = entry->name;
            return 0;
        };
        const char* roots[] = {device.c_str()};
        trawl_error error{};
        ASSERT_EQ(trawl_walk_run(walk, roots, 1, onEntry, &seen, nullptr, &error), TRAWL_OK) << error.message;
        EXPECT_EQ(seen.entries, 1);
        EXPECT_EQ(seen.code, TRAWL_OK);
        EXPECT_TRUE(seen.searched);
        EXPECT_EQ(seen.value, 0);
        EXPECT_EQ(seen.name, device);
    }
    trawl_walk_free(walk);
}

}  // namespace
}  // namespace trawl_test
