// A test fixture with a bench of the real plug-ins built into bin/, searching
// archive members through the loaded engine as a host does.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "support/plugin_bench.h"
#include "support/search.h"

namespace trawl_test {

class BuiltPluginsTest : public ::testing::Test {
protected:
    // Installs the named plug-ins (file names) into the bench and loads it.
    template <size_t N>
    void LoadWith(const char* const (&plugins)[N]) {
        for (const char* plugin : plugins) bench_.InstallBuilt(plugin);
        ASSERT_TRUE(bench_.Load());
    }
    RunOutcome Run(const std::string& archive, const std::string& member, const char* expression,
                   uint32_t flags = 0) {
        target_ = MakeTarget(archive, member);
        target_.passwordUsed = 77;
        return RunSearch(bench_.engine, target_, MakeOptions(expression, flags));
    }

    PluginBench bench_;
    SearchRunTarget target_{};
};

}  // namespace trawl_test
