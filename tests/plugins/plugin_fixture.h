// A test fixture with a scratch directory holding the destination "dest";
// everything the plug-in writes must stay inside it.
#pragma once

#include <gtest/gtest.h>

#include "plugin_driver.h"
#include "support/temp_files.h"

namespace plugin_test {

class PluginTest : public ::testing::Test {
protected:
    void SetUp() override {
        ResetFake();
        fs::create_directory(Destination());
    }

    fs::path Destination() const { return scratch_.path() / "dest"; }
    fs::path Scratch() const { return scratch_.path(); }

    Outcome Run(const std::string& plugin, const fs::path& archive,
                const std::vector<std::string>& members, bool withCryptKey = true,
                int32_t withPaths = 1) {
        const Plugin& loaded = LoadPlugin(plugin);
        EXPECT_NE(loaded.library, nullptr) << plugin << " missing or incomplete";
        if (loaded.library == nullptr) return Outcome{};
        return Extract(loaded, archive.string(), members, Destination().string(), withCryptKey,
                       withPaths);
    }

    // Writes `data` as a scratch archive (beside, not inside, the destination).
    fs::path Archive(const std::string& name, const std::string& data) const {
        const fs::path path = scratch_.path() / name;
        WriteFile(path, data);
        return path;
    }

    std::string Extracted(const std::string& member) const {
        return ReadFile(Destination() / fs::path(member));
    }

    // Files anywhere in the scratch directory other than the archives given.
    std::vector<std::string> WrittenOutsideDestination(const std::vector<std::string>& archives) const {
        std::vector<std::string> stray;
        for (const std::string& file : FilesBelow(scratch_.path())) {
            if (file.rfind("dest/", 0) == 0) continue;
            if (std::find(archives.begin(), archives.end(), file) == archives.end()) stray.push_back(file);
        }
        return stray;
    }

private:
    trawl_test::ScratchDir scratch_;
};

inline std::string Source(const std::string& member) { return ReadFile(Fixtures() / "src" / member); }

}  // namespace plugin_test
