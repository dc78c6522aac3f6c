// What every plug-in offers the engine: all 33 entry points by name, a
// nonzero status for files not of its format and for the calls it does not
// implement, and a clean refusal of calls out of order.
#include "plugin_fixture.h"

namespace plugin_test {
namespace {

using ExportsTest = PluginTest;

// Calls the plug-ins' entry points directly, so that it can make calls out of order and reach
// entry points the engine leaves alone. Two tests run over entry points and one over extraction
// for each library in this table; the format test pairs three of the libraries with files of their
// own and other kinds. Failures are read back through GetArchiveStatus, and the code is in its low
// 16 bits, hence the 0xFFFF mask.
const char* const kPlugins[] = {"ArqSqx40.dll", "ArqCab40.dll", "ArqLha40.dll", "ArqRar40.dll", "ArqZip40.dll",
                                "ArqGZip40.dll", "ArqTar40.dll", "ArqUUX40.dll", "ArqBZIP40.dll"};

TEST_F(ExportsTest, EveryPluginResolvesAll33EntryPoints) {
    for (const char* name : kPlugins) {
        SCOPED_TRACE(name);
        const Plugin& plugin = LoadPlugin(name);
        // A failed ASSERT ends the whole test, so the libraries after one that does not load go
        // unchecked. The EXPECT below goes on and reports each missing entry.
        ASSERT_NE(plugin.library, nullptr);
        for (int i = 0; i < TRAWL_PLUGIN_ENTRY_POINT_COUNT; ++i) EXPECT_NE(plugin.entries[i], nullptr);
    }
}

TEST_F(ExportsTest, EntryPointsTheEngineDoesNotCallFail) {
    const char* const unused[] = {"SetGetNextDiskProc", "BuildArcFileList", "CreateArcFile", "TestArc",
                                  "CompressFileMaskListArc", "SetMainCommentArc", "SetCompExtraFeatures"};
    for (const char* name : kPlugins) {
        const Plugin& plugin = LoadPlugin(name);
        ASSERT_NE(plugin.library, nullptr);
        for (const char* entry : unused) {
            SCOPED_TRACE(std::string(name) + " " + entry);
            PluginUnusedFn call;
            Assign(EntryAddress(plugin, entry), call);
            // The refusal has to show twice: as the value returned here and as the status kept for
            // GetArchiveStatus.
            EXPECT_EQ(call(), PLUGIN_ERR_UNSUPPORTED_CALL);
            EXPECT_EQ(plugin.GetArchiveStatus() & 0xFFFF, PLUGIN_ERR_UNSUPPORTED_CALL);
        }
    }
}

TEST_F(ExportsTest, EachPluginRefusesTheOtherFormatsAndPlainFiles) {
    // 4096 bytes make eight whole 512-byte tar blocks, so the tar plug-in cannot refuse this file
    // merely for being too short.
    const fs::path text = Archive("plain.txt", std::string(4096, 'x'));
    const fs::path zip = Fixtures() / "deflated.zip", tar = Fixtures() / "ustar.tar",
                   gz = Fixtures() / "msg.txt.gz";
    const struct {
        const char* plugin;
        fs::path archive;
        bool opens;
    } cases[] = {
        {"ArqZip40.dll", zip, true},   {"ArqZip40.dll", tar, false},  {"ArqZip40.dll", gz, false},
        {"ArqTar40.dll", tar, true},   {"ArqTar40.dll", zip, false},  {"ArqTar40.dll", gz, false},
        {"ArqGZip40.dll", gz, true},   {"ArqGZip40.dll", zip, false}, {"ArqGZip40.dll", tar, false},
        {"ArqZip40.dll", text, false}, {"ArqTar40.dll", text, false}, {"ArqGZip40.dll", text, false},
        {"ArqZip40.dll", Scratch(), false}, {"ArqTar40.dll", Scratch() / "none", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.plugin) + " on " + c.archive.string());
        const Plugin& plugin = LoadPlugin(c.plugin);
        ASSERT_NE(plugin.library, nullptr);
        plugin.InitArcFile(c.archive.string().c_str());
        // Only zero against nonzero is compared, as the rows include a directory and a path this
        // test does not create, which need not give the same code as a foreign format.
        EXPECT_EQ((plugin.GetArchiveStatus() & 0xFFFF) == 0, c.opens);
        plugin.DoneArcFile(c.archive.string().c_str());
    }
}

TEST_F(ExportsTest, ExtractionWithoutAnOpenArchiveOrDestinationFails) {
    for (const char* name : kPlugins) {
        SCOPED_TRACE(name);
        const Plugin& plugin = LoadPlugin(name);
        ASSERT_NE(plugin.library, nullptr);
        FileMaskList list;
        plugin.InitFileMaskList(&list);
        plugin.DoneArcFile("");
        plugin.ExtractFileMaskListArc(&list);
        // Neither an archive nor a destination has been set in this round, and the missing archive
        // is the one that must be reported.
        EXPECT_EQ(plugin.GetArchiveStatus() & 0xFFFF, PLUGIN_ERR_NO_ARCHIVE);
        plugin.DoneFileMaskList(&list);
        // An unterminated destination is refused, never read past its end.
        static DecompExtraFeatures features;
        std::memset(&features, 'x', sizeof features);
        plugin.SetDecompExtraFeatures(&features);
        EXPECT_EQ(plugin.GetArchiveStatus() & 0xFFFF, PLUGIN_ERR_BAD_ARGUMENT);
    }
}

}  // namespace
}  // namespace plugin_test
