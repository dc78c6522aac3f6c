// The shared member-name rules, under both rule sets on every build: the
// Windows rules must hold in the native build too, since archives made
// anywhere are extracted on Windows.
#include <gtest/gtest.h>

#include "mask_list.h"
#include "member_path.h"

namespace {

using trawl_plugin::IsSafeMemberName;
using trawl_plugin::NameRules;

// Checks the name rules and the mask matching by calling the shared functions directly, with no
// plug-in loaded. A table gives each name its verdict under both rule sets, which are passed as an
// argument and so do not depend on the platform. In it, whatever the POSIX rules refuse the
// Windows rules refuse too. The second test fills one mask list, queries it, extends it and
// releases it, in that order.
struct NameCase {
    const char* name;
    bool posixSafe;
    bool windowsSafe;
};

// Backslash separates components under both rule sets, so a\..\..\x is refused like its
// forward-slash twin. a/.. stays inside but names the destination itself, which is no file. A
// single letter before a colon reads as a drive and fails everywhere, while ab:c fails only on
// Windows. Device names count with any extension, as in nul.txt, but only as the whole base name:
// CONSOLE and COM0 pass.
const NameCase kNames[] = {
    {"inbox/msg.txt", true, true},
    {"inbox\\msg.txt", true, true},
    {"./a/./b.txt", true, true},
    {"a//b.txt", true, true},
    {"..a/b..c", true, true},
    {"dir/", true, true},
    {"", false, false},
    {".", false, false},
    {"./", false, false},
    {"../x", false, false},
    {"a/../../x", false, false},
    {"a\\..\\..\\x", false, false},
    {"a/..", false, false},
    {"/etc/x", false, false},
    {"\\x", false, false},
    {"\\\\server\\share\\x", false, false},
    {"C:\\x", false, false},
    {"c:x", false, false},
    {"C:", false, false},
    {"a:b", false, false},
    {"ab:c", true, false},
    {"NUL", true, false},
    {"nul.txt", true, false},
    {"dir/CON", true, false},
    {"com1", true, false},
    {"LPT9.log", true, false},
    {"COM0", true, true},
    {"CONSOLE", true, true},
    {"conin$", true, false},
    {"aux .txt", true, false},
    {"trailing.", true, false},
    {"trailing ", true, false},
    {".. ", true, false},
    {"a?b", true, false},
    {"a*b", true, false},
    {"a|b", true, false},
    {"tab\there", true, false},
};

TEST(MemberNameRules, RefuseEveryNameThatCouldLeaveTheDestination) {
    for (const NameCase& c : kNames) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(IsSafeMemberName(c.name, NameRules::kPosix), c.posixSafe);
        EXPECT_EQ(IsSafeMemberName(c.name, NameRules::kWindows), c.windowsSafe);
    }
}

TEST(MemberNameRules, MasksMatchEitherSlashAndWildcards) {
    FileMaskList list;
    trawl_plugin::InitMasks(&list);
    ASSERT_EQ(trawl_plugin::AppendMask(&list, "inbox\\msg.txt"), 0);
    ASSERT_EQ(trawl_plugin::AppendMask(&list, "docs/*.txt"), 0);
    ASSERT_EQ(trawl_plugin::AppendMask(&list, "dir/"), 0);
    const trawl_plugin::MaskList* masks = trawl_plugin::Masks(&list);
    EXPECT_TRUE(trawl_plugin::MaskSelects(masks, "inbox/msg.txt"));
    EXPECT_TRUE(trawl_plugin::MaskSelects(masks, "./inbox//msg.txt"));
    EXPECT_TRUE(trawl_plugin::MaskSelects(masks, "docs/report.txt"));
    EXPECT_TRUE(trawl_plugin::MaskSelects(masks, "dir"));
    EXPECT_FALSE(trawl_plugin::MaskSelects(masks, "docs/report.doc"));
    EXPECT_FALSE(trawl_plugin::MaskSelects(masks, "inbox/msg.txt.bak"));
    // Masks apply to the full path; the last component alone does not match inbox\msg.txt.
    EXPECT_FALSE(trawl_plugin::MaskSelects(masks, "msg.txt"));
#if defined(_WIN32)
    EXPECT_TRUE(trawl_plugin::MaskSelects(masks, "INBOX/Msg.TXT"));  // Windows names ignore case
#else
    EXPECT_FALSE(trawl_plugin::MaskSelects(masks, "INBOX/Msg.TXT"));
#endif
    // A long name against a mask of stars stays fast (no exponential backtracking).
    ASSERT_EQ(trawl_plugin::AppendMask(&list, "*a*a*a*a*a*a*a*a*a*a*b"), 0);
    // The mask needs a final b and the name has none, so every placement of the stars must fail.
    // No time is measured: a matcher that backtracks exponentially would show as a test that does
    // not finish.
    EXPECT_FALSE(trawl_plugin::MaskSelects(trawl_plugin::Masks(&list), std::string(3000, 'a').c_str()));
    EXPECT_NE(trawl_plugin::AppendMask(&list, ""), 0);
    EXPECT_NE(trawl_plugin::AppendMask(nullptr, "x"), 0);
    trawl_plugin::DoneMasks(&list);
    EXPECT_EQ(list.data, nullptr);
    // An empty list selects everything but the destination itself.
    EXPECT_TRUE(trawl_plugin::MaskSelects(nullptr, "anything"));
    // "./" has no component left once the dot is dropped, so it stands for the destination
    // directory.
    EXPECT_FALSE(trawl_plugin::MaskSelects(nullptr, "./"));
}

}  // namespace
