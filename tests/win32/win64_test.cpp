// The 64-bit trawl.dll as a 64-bit host meets it: the records, the strings,
// the engine's heap and its file views all above 4 GiB, where a pointer cut to
// 32 bits would point elsewhere; a host procedure's user data using all 64
// bits; and the engine's frames can be walked through. On x64 Windows the
// exception dispatch, debuggers and crash reports find each caller by the
// unwind data of every function on the stack (32-bit Windows follows a chain
// of frames on the stack instead), so a frame without it ends the walk.
#include <gtest/gtest.h>

#if defined(_WIN64)

#include <windows.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "support/plugin_bench.h"
#include "support/real_archives.h"
#include "support/search.h"

namespace trawl_test {
namespace {

constexpr uintptr_t k4GiB = uintptr_t{1} << 32;

bool Above4GiB(const void* address) { return reinterpret_cast<uintptr_t>(address) >= k4GiB; }

// Reserves every free region below 4 GiB while it lives, so that what the
// process allocates or maps afresh (a heap created now, file views, the
// blocks of a DLL loaded now) lands above it. Released when it goes.
class LowAddressesTaken {
public:
    LowAddressesTaken() {
        SYSTEM_INFO system;
        GetSystemInfo(&system);
        const uintptr_t granule = system.dwAllocationGranularity;
        MEMORY_BASIC_INFORMATION region;
        for (uintptr_t at = granule; at < k4GiB && VirtualQuery(reinterpret_cast<void*>(at), &region, sizeof region) != 0;
             at = reinterpret_cast<uintptr_t>(region.BaseAddress) + region.RegionSize) {
            if (region.State != MEM_FREE) continue;
            const uintptr_t start = (reinterpret_cast<uintptr_t>(region.BaseAddress) + granule - 1) & ~(granule - 1);
            const uintptr_t end = std::min(reinterpret_cast<uintptr_t>(region.BaseAddress) + region.RegionSize, k4GiB);
            if (end <= start) continue;
            if (void* block = VirtualAlloc(reinterpret_cast<void*>(start), end - start, MEM_RESERVE, PAGE_NOACCESS))
                blocks_.push_back(block);
        }
    }
    ~LowAddressesTaken() {
        for (void* block : blocks_) VirtualFree(block, 0, MEM_RELEASE);
    }
    LowAddressesTaken(const LowAddressesTaken&) = delete;
    LowAddressesTaken& operator=(const LowAddressesTaken&) = delete;

private:
    std::vector<void*> blocks_;
};

// The records of a run and the strings they point to, in one block above 4 GiB.
struct HighRun {
    SearchRunTarget target;
    SearchOptions options;
    HitList hits;
    char expression[32];
    char delimiters[8];
};

// Every occurrence of `term` in `text`, as a case-sensitive search finds them.
std::vector<HitPair> Occurrences(const std::string& text, const std::string& term) {
    std::vector<HitPair> hits;
    for (size_t at = text.find(term); at != std::string::npos; at = text.find(term, at + 1))
        hits.push_back({static_cast<int32_t>(at), static_cast<int32_t>(term.size()) - 1});
    return hits;
}

TEST(Win64Addresses, RunsWithEveryRecordStringHeapAndViewAbove4GiB) {
    const LowAddressesTaken low;
    PluginBench bench;
    bench.InstallBuilt("ArqZip40.dll");
    ASSERT_TRUE(bench.Load());  // its heap, created on first use, lands above 4 GiB
    auto* run = static_cast<HighRun*>(
        VirtualAlloc(nullptr, sizeof(HighRun), MEM_COMMIT | MEM_RESERVE | MEM_TOP_DOWN, PAGE_READWRITE));
    ASSERT_NE(run, nullptr);
    ASSERT_TRUE(Above4GiB(run));

    const std::string text = "a needle, and another needle; no haystack";
    const std::string file = bench.Write("text.txt", text);
    const std::string archive = FixturePath("deflated.zip");
    struct Case {
        std::string path, member, original;
    } cases[] = {
        {file, "", text},
        {archive, "inbox/msg.txt", ReadFixture("src/inbox/msg.txt")},
    };
    const char* terms[] = {"needle", "invoice"};
    for (int i = 0; i < 2; ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.path + "::" + c.member);
        std::memset(run, 0, sizeof *run);
        std::strcpy(run->expression, terms[i]);
        std::strcpy(run->delimiters, " ,;");
        run->target = MakeTarget(c.path, c.member);
        run->options = MakeOptions(run->expression, SEARCH_OPT_CASE_SENSITIVE, run->delimiters);

        const intptr_t prepared = bench.engine.InitSingleSearchRun(&run->target, &run->options, &run->hits);
        ASSERT_EQ(bench.engine.GetSearchStatus(), SEARCH_OK);
        EXPECT_EQ(prepared, reinterpret_cast<intptr_t>(run->hits.hits));  // the hit array, whole
        EXPECT_TRUE(Above4GiB(run->hits.hits));
        EXPECT_EQ(bench.engine.RunSingleSearchRun(), 1);
        EXPECT_EQ(bench.engine.GetSearchStatus(), SEARCH_OK);
        std::vector<HitPair> hits;
        for (int32_t h = 0; h < run->hits.count; ++h) hits.push_back({run->hits.hits[h].offset, run->hits.hits[h].span});
        EXPECT_EQ(hits, Occurrences(c.original, terms[i]));
        bench.engine.DoneSearchRun();
        EXPECT_EQ(bench.engine.FreeHitList(&run->hits), 0);
        EXPECT_EQ(run->hits.hits, nullptr);
        if (!c.member.empty()) std::filesystem::remove_all(run->target.extractDir);
    }
    EXPECT_TRUE(bench.TempEntries().empty());
    VirtualFree(run, 0, MEM_RELEASE);
}

// What the host's poll saw: its user data, and the modules of the stack it
// was called on, from the innermost frame out, each run of frames in one
// module counted once.
struct PollWitness {
    std::string pluginPath;  // in: the plug-in the engine loads
    int calls = 0;
    uintptr_t userData = 0;
    HMODULE plugin = nullptr;  // the plug-in's module while it was loaded
    std::vector<HMODULE> modules;
};
PollWitness witness;

HMODULE ModuleAt(void* address) {
    HMODULE module = nullptr;
    GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       static_cast<LPCSTR>(address), &module);
    return module;
}

int32_t TRAWL_CALL WitnessingPoll(uintptr_t userData, int32_t) {
    ++witness.calls;
    witness.userData = userData;
    witness.plugin = GetModuleHandleA(witness.pluginPath.c_str());
    void* frames[62] = {};
    const USHORT count = RtlCaptureStackBackTrace(0, 62, frames, nullptr);
    witness.modules.clear();
    for (USHORT i = 0; i < count; ++i) {
        const HMODULE module = ModuleAt(frames[i]);
        if (witness.modules.empty() || witness.modules.back() != module) witness.modules.push_back(module);
    }
    return 1;
}

// The poll is called by the engine's file-name callback, which the plug-in
// calls from its extraction, which the engine calls from InitSingleSearchRun:
// host, engine, plug-in, engine, host.
TEST(Win64Frames, ThePollGetsAllOfItsUserDataAndAStackThatWalksBackToTheHost) {
    PluginBench bench;
    bench.Install("ArqZip40.dll");
    ASSERT_TRUE(bench.Load());
    bench.Script("file $MEMBER x\nfilename 129\n");  // the 129th call polls the host
    constexpr uintptr_t kUserData = 0xA1B2C3D4E5F60718u;
    bench.engine.SetSetFileNameProc(kUserData, &WitnessingPoll);
    witness = PollWitness{};
    witness.pluginPath = bench.EngineDir() + "ArqZip40.dll";
    SearchRunTarget target = MakeTarget(bench.Archive("p.zip"), "m.txt");
    const RunOutcome outcome = RunSearch(bench.engine, target, MakeOptions(""));
    bench.engine.SetSetFileNameProc(0, nullptr);
    ASSERT_EQ(outcome.initStatus, SEARCH_OK) << bench.LogText();
    std::filesystem::remove_all(target.extractDir);

    ASSERT_EQ(witness.calls, 1);
    EXPECT_EQ(witness.userData, kUserData);
    const HMODULE host = GetModuleHandleA(nullptr);
    const auto engine = static_cast<HMODULE>(bench.engine.library);
    ASSERT_GE(witness.modules.size(), 5u);
    EXPECT_EQ(witness.modules[0], host);
    EXPECT_EQ(witness.modules[1], engine);
    ASSERT_NE(witness.plugin, nullptr);
    EXPECT_EQ(witness.modules[2], witness.plugin);
    EXPECT_EQ(witness.modules[3], engine);
    EXPECT_EQ(witness.modules[4], host);
}

}  // namespace
}  // namespace trawl_test

#endif  // _WIN64
