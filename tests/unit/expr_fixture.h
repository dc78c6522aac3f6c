// Compiles expressions through InitSingleSearchRun and exposes the compiled
// items, for the expression compiler's tests.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "api/run_state.h"
#include "platform/fault_injection.h"
#include "trawl.h"

namespace trawl {

// Each Compile leaves its run in the global runState, where Compiled and Row read it until
// DoneSearchRun or the next Compile replaces it.
class ExprTest : public ::testing::Test {
protected:
    void SetUp() override { platform::fault::Reset(); }
    void TearDown() override {
        // Disarms a failure the test left pending before the run and its hits are released.
        platform::fault::Reset();
        DoneSearchRun();
        FreeHitList(&hits_);
    }

    // Prepares a run of `expression` on `file` and returns the status.
    int32_t Compile(const char* expression, uint32_t flags = 0, const std::string& file = "unused.txt") {
        FreeHitList(&hits_);
        SearchRunTarget target;
        std::memset(&target, 0, sizeof target);
        // The zeroed last byte terminates a path that fills the buffer; a longer one is cut
        // silently.
        std::strncpy(target.filePath, file.c_str(), sizeof target.filePath - 1);
        SearchOptions options;
        std::memset(&options, 0, sizeof options);
        options.flags = flags;
        options.expression = expression;
        InitSingleSearchRun(&target, &options, &hits_);
        return GetSearchStatus();
    }

    static const CompiledExpression& Compiled() { return runState.compiled; }
    // Unchecked: row must lie in 0 to itemCount - 1.
    static const SearchItem& Row(int32_t row) { return runState.compiled.items[row]; }
    // The length alone ends the string, so zero bytes within it are kept.
    static std::string Bytes(const uint8_t* bytes, int32_t length) {
        return std::string(reinterpret_cast<const char*>(bytes), static_cast<size_t>(length));
    }
    static std::string Pattern(const SearchItem& item) { return Bytes(item.pattern, item.length); }

    // A member, not a local of Compile, because a later RunSingleSearchRun still appends to it.
    HitList hits_{};
};

}  // namespace trawl
