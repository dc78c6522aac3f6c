// trawl_set_plugin_directory: the member calls and the ten exports load the
// plug-ins from the directory named, the engine's own one again after null,
// and a directory that cannot be used is refused with the setting unchanged.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "engine_loader.h"
#include "support/real_archives.h"
#include "support/temp_files.h"
#include "trawl.h"
#include "trawl_search.h"

namespace trawl_test {
namespace {

namespace fs = std::filesystem;

// Puts the engine's own directory back, however the test ends.
struct DefaultPluginDirectory {
    ~DefaultPluginDirectory() { trawl_set_plugin_directory(nullptr, nullptr); }
};

int32_t SearchMember(const std::string& archive, const char* member, trawl_error* error) {
    trawl_expression* expression = nullptr;
    trawl_options options{sizeof options, TRAWL_NO_PASSWORD_PROMPT, nullptr};
    if (trawl_compile("invoice", &options, &expression, error) != TRAWL_OK) return -1;
    trawl_scanner* scanner = trawl_scanner_new();
    trawl_result result{};
    int32_t code = trawl_search_member(scanner, expression, archive.c_str(), member, TRAWL_SEARCH_ALL_HITS, nullptr,
                                       nullptr, &result, error);
    if (code == TRAWL_OK && result.value != 1) code = -2;
    trawl_scanner_free(scanner);
    trawl_expression_free(expression);
    return code;
}

// The member through the ten exports: their status, the extraction removed.
int32_t ExportsMemberStatus(const std::string& archive, const char* member) {
    SearchRunTarget target{};
    SearchOptions options{};
    HitList hits{};
    archive.copy(target.filePath, sizeof target.filePath - 1);
    std::string(member).copy(target.memberName, sizeof target.memberName - 1);
    options.flags = SEARCH_OPT_NO_PASSWORD_PROMPT;
    options.expression = "invoice";
    InitSingleSearchRun(&target, &options, &hits);
    const int32_t status = GetSearchStatus();
    if (status == SEARCH_OK && RunSingleSearchRun() != 1) ADD_FAILURE() << "the member does not hold the term";
    DoneSearchRun();
    FreeHitList(&hits);
    std::error_code ignored;
    if (target.extractDir[0] != '\0') fs::remove_all(target.extractDir, ignored);
    return status;
}

TEST(PluginDirectory, MembersComeFromTheDirectoryNamedAndTheEnginesOwnAfterNull) {
    DefaultPluginDirectory restore;
    const std::string archive = FixturePath("deflated.zip");
    ScratchDir plugins;
    trawl_error error{};
    ASSERT_EQ(trawl_set_plugin_directory(plugins.path().string().c_str(), &error), TRAWL_OK) << error.message;
    EXPECT_EQ(SearchMember(archive, "inbox/msg.txt", &error), TRAWL_ERR_NO_PLUGIN);
    EXPECT_NE(ExportsMemberStatus(archive, "inbox/msg.txt"), SEARCH_OK);

    fs::copy_file(trawl_host::ExecutableDirectory() + "ArqZip40.dll", plugins.path() / "ArqZip40.dll");
    EXPECT_EQ(SearchMember(archive, "inbox/msg.txt", &error), TRAWL_OK) << error.message;
    EXPECT_EQ(ExportsMemberStatus(archive, "inbox/msg.txt"), SEARCH_OK);

    ASSERT_EQ(trawl_set_plugin_directory(nullptr, &error), TRAWL_OK);
    fs::remove(plugins.path() / "ArqZip40.dll");
    EXPECT_EQ(SearchMember(archive, "inbox/msg.txt", &error), TRAWL_OK) << error.message;
}

struct Refused {
    const char* what;
    std::string directory;  // relative to a scratch directory unless absolute or empty
    int32_t code;
};

TEST(PluginDirectory, AnUnusableDirectoryIsRefusedAndTheSettingStays) {
    DefaultPluginDirectory restore;
    ScratchDir dir;
    dir.Write("file.txt", "not a directory");
    // A plug-in's path in the directory must fit the plug-in interface's 271 characters.
    const std::string tooLong = std::string(262, 'd');
    const Refused cases[] = {
        {"empty", "", TRAWL_ERR_INVALID},
        {"missing", "no-such-directory", TRAWL_ERR_NOT_FOUND},
        {"a file", "file.txt", TRAWL_ERR_NOT_FOUND},
        {"too long", tooLong, TRAWL_ERR_INVALID},
    };
    for (const Refused& c : cases) {
        const std::string directory = c.directory.empty() ? std::string() : (dir.path() / c.directory).string();
        trawl_error error{};
        EXPECT_EQ(trawl_set_plugin_directory(directory.c_str(), &error), c.code) << c.what;
        EXPECT_EQ(error.code, c.code) << c.what;
        EXPECT_EQ(SearchMember(FixturePath("deflated.zip"), "inbox/msg.txt", &error), TRAWL_OK)
            << c.what << ": " << error.message;
    }
}

}  // namespace
}  // namespace trawl_test
