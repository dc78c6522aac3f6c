// trawl.dll as a Windows host sees it: exports by name and by ordinal, called
// through stdcall pointers.
#include <gtest/gtest.h>

#include "support/search.h"

namespace trawl_test {
namespace {

TEST(Win32Exports, OrdinalsOneToTenAreTheNamedExportsInAlphabeticalOrder) {
    HMODULE library = LoadLibraryA((trawl_host::ExecutableDirectory() + "trawl.dll").c_str());
    ASSERT_NE(library, nullptr);
    const char* names[] = {"DoneSearchRun",      "FreeHitList",           "GetSearchStatus",
                           "InitSingleSearchRun", "RunSingleSearchRun",   "SetSearchProgressProc",
                           "SetSearchResProc",   "SetSetDirNameProc",     "SetSetFileNameProc",
                           "SetSkipFileProc"};
    for (int ordinal = 1; ordinal <= 10; ++ordinal) {
        FARPROC byName = GetProcAddress(library, names[ordinal - 1]);
        FARPROC byOrdinal = GetProcAddress(library, MAKEINTRESOURCEA(ordinal));
        EXPECT_NE(byName, nullptr) << names[ordinal - 1];
        EXPECT_EQ(byName, byOrdinal) << names[ordinal - 1];
    }
    EXPECT_EQ(GetProcAddress(library, MAKEINTRESOURCEA(11)), nullptr);
    EXPECT_EQ(GetProcAddress(library, "_DoneSearchRun@0"), nullptr);  // undecorated only
    FreeLibrary(library);
}

// Calls that leave the stack as they found it: a cdecl/stdcall mix-up would
// shift the stack pointer by the argument bytes on every call.
TEST(Win32Exports, StdcallRegistrationsReturnTheProcedureAndKeepTheStack) {
    const trawl_host::Engine& engine = LoadedEngine();
    auto proc = reinterpret_cast<SetFileNameProc>(0x12345678);
    for (int i = 0; i < 1000; ++i) {
        ASSERT_EQ(engine.SetSetFileNameProc(static_cast<uintptr_t>(i), proc), proc);
        ASSERT_EQ(engine.SetSkipFileProc(1, nullptr), nullptr);
    }
    engine.SetSetFileNameProc(0, nullptr);
    HitList hits{};
    EXPECT_EQ(engine.FreeHitList(&hits), 0);
}

}  // namespace
}  // namespace trawl_test
