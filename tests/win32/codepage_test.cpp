// The POSIX build's code-page tables must give exactly what Windows gives.
#include <gtest/gtest.h>

#include <windows.h>

#include "platform/posix/codepage_tables.h"

namespace {

using namespace trawl::platform::codepage;

TEST(CodePageTables, MatchTheRealCallsForEveryByte) {
    // The table comparison holds for ANSI page 1252 with OEM page 437, so a system set to other
    // pages stops here instead of reporting a long run of mismatched bytes.
    ASSERT_EQ(GetACP(), 1252u);
    ASSERT_EQ(GetOEMCP(), 437u);
    for (int b = 0; b < 256; ++b) {
        char s[2] = {static_cast<char>(b), 0};
        CharLowerA(s);
        EXPECT_EQ(static_cast<uint8_t>(s[0]), kAnsiLower[b]) << b;
        // The calls convert in place, so the byte is put back before the next one. For b = 0 the
        // string is empty and stays 0, as the table must then say.
        s[0] = static_cast<char>(b);
        CharUpperA(s);
        EXPECT_EQ(static_cast<uint8_t>(s[0]), kAnsiUpper[b]) << b;
        s[0] = static_cast<char>(b);
        CharToOemA(s, s);
        EXPECT_EQ(static_cast<uint8_t>(s[0]), kAnsiToOem[b]) << b;
        s[0] = static_cast<char>(b);
        OemToCharA(s, s);
        EXPECT_EQ(static_cast<uint8_t>(s[0]), kOemToAnsi[b]) << b;
        const char c = static_cast<char>(b);
        wchar_t unit = 0;
        ASSERT_EQ(MultiByteToWideChar(CP_ACP, MB_PRECOMPOSED, &c, 1, &unit, 1), 1);
        EXPECT_EQ(static_cast<uint16_t>(unit), kAnsiToUtf16[b]) << b;
    }
}

}  // namespace
