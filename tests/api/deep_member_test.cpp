// Members whose paths are longer than the removal's path buffer: listed,
// searched, and removed (wiped, as a password opened them) with nothing left.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "support/real_archives.h"
#include "trawl_search.h"

namespace trawl_test {
namespace {

namespace fs = std::filesystem;

#if !defined(_WIN32)
// The plug-ins write through the ANSI functions on Windows, which stop at
// MAX_PATH: the member cannot be extracted there.
int AnswerSecret(void*, const char*, const char*, uint32_t attempt, char* password, size_t capacity) {
    if (attempt > 1 || capacity < 7) return 0;
    std::memcpy(password, "secret", 7);
    return 1;
}

TEST(DeepMembers, AMemberPathBeyondTheRemovalBufferIsListedAndRemovedWithItsPassword) {
    trawl_member_options options{sizeof options, 0, AnswerSecret, nullptr};
    trawl_members* members = nullptr;
    trawl_error error{};
    ASSERT_EQ(trawl_list_members_v2(FixturePath("deep_encrypted.zip").c_str(), nullptr, &options, &members, &error),
              TRAWL_OK)
        << error.message;
    ASSERT_EQ(trawl_members_count(members), 2u);
    EXPECT_EQ(trawl_members_password_used(members), 1);
    const std::string deepName = trawl_members_name(members, 0);
    EXPECT_GT(deepName.size(), 900u) << deepName;
    const std::string directory = trawl_members_directory(members);

    trawl_expression* expression = nullptr;
    ASSERT_EQ(trawl_compile("deep AND invoice", nullptr, &expression, &error), TRAWL_OK);
    trawl_scanner* scanner = trawl_scanner_new();
    trawl_result result{};
    EXPECT_EQ(trawl_search_file(scanner, expression, trawl_members_path(members, 0), TRAWL_SEARCH_ALL_HITS, nullptr,
                                nullptr, &result, &error),
              TRAWL_OK)
        << error.message;
    EXPECT_EQ(result.value, 1);
    trawl_scanner_free(scanner);
    trawl_expression_free(expression);

    trawl_members_free(members, 0);
    EXPECT_FALSE(fs::exists(directory)) << directory;
}
#endif

}  // namespace
}  // namespace trawl_test
