// Allocation failures in the search API's compile and search: every
// allocation, failed in turn, gives TRAWL_ERR_NO_MEMORY with nothing handed
// out and nothing kept (LeakSanitizer checks the native build at exit), and
// the first run that gets all its memory gives the full answer.
#include <gtest/gtest.h>

#include <cstring>

#include "platform/fault_injection.h"
#include "trawl_search.h"

namespace trawl {
namespace {

// Both tests repeat one operation while failing its first allocation, then its second, and so on,
// until the chosen number lies beyond the allocations made and the operation succeeds. The armed
// failure is process-wide state, so each pass resets it before arming and again after the call.
// Disarm resets it once more on scope exit, because a failed ASSERT returns from the test at once.
struct Disarm {
    ~Disarm() { platform::fault::Reset(); }
};

TEST(ApiMemory, EveryAllocationFailureOfACompileIsNoMemory) {
    Disarm disarm;
    const char* expressions[] = {"invoice", "a OR b", "caf\xC3\xA9 AND NOT r*der", "(a OR b) NOT \"c d\""};
    for (const char* expression : expressions) {
        SCOPED_TRACE(expression);
        int failing = 1;
        for (;; ++failing) {
            // Ends the loop if no pass succeeds within 64 tries.
            ASSERT_LE(failing, 64) << "the compile never succeeded";
            platform::fault::Reset();
            platform::fault::FailNth(platform::fault::Call::Allocate, failing);
            // Starts non-null, so the nullptr check below proves that a failed compile cleared the
            // pointer.
            trawl_expression* compiled = reinterpret_cast<trawl_expression*>(1);
            trawl_error error{};
            const int32_t code = trawl_compile(expression, nullptr, &compiled, &error);
            platform::fault::Reset();
            if (code == TRAWL_OK) {
                // Every item has its term back.
                for (uint32_t i = 0; i < trawl_expression_items(compiled); ++i) {
                    trawl_item item{};
                    item.size = sizeof item;
                    ASSERT_EQ(trawl_expression_item(compiled, i, &item), TRAWL_OK);
                    // Offsets count bytes of the expression: a span from 5 to 6 in "a OR b"
                    // compares the single byte b.
                    EXPECT_EQ(std::strncmp(expression + item.start, item.term,
                                           static_cast<size_t>(item.end - item.start)),
                              0);
                }
                trawl_expression_free(compiled);
                break;
            }
            EXPECT_EQ(code, TRAWL_ERR_NO_MEMORY) << "allocation " << failing << ": " << error.message;
            EXPECT_EQ(compiled, nullptr);
        }
        // A success at 1 would mean that no allocation was ever made to fail.
        EXPECT_GT(failing, 1);
    }
}

TEST(ApiMemory, EveryAllocationFailureOfASearchIsNoMemory) {
    Disarm disarm;
    trawl_expression* compiled = nullptr;
    // Compiled before any failure is armed, so only the scanner's creation and the search are put
    // under test.
    ASSERT_EQ(trawl_compile("ab OR NOT cd", nullptr, &compiled, nullptr), TRAWL_OK);
    const char text[] = "ab ab xx";
    int failing = 1;
    for (;; ++failing) {
        ASSERT_LE(failing, 64) << "the search never succeeded";
        platform::fault::Reset();
        platform::fault::FailNth(platform::fault::Call::Allocate, failing);
        trawl_scanner* scanner = trawl_scanner_new();
        trawl_result result{};
        // A null scanner means its creation hit the failure, so it counts as the same error.
        const int32_t code = scanner == nullptr ? TRAWL_ERR_NO_MEMORY
                                                : trawl_search_buffer(scanner, compiled, text, sizeof text - 1,
                                                                      TRAWL_SEARCH_ALL_HITS, nullptr, nullptr, &result,
                                                                      nullptr);
        platform::fault::Reset();
        if (code == TRAWL_OK) {
            EXPECT_EQ(result.value, 1);
            // "ab" occurs at offsets 0 and 3; the NOT side adds no hit.
            EXPECT_EQ(result.hit_count, 2u);
            trawl_scanner_free(scanner);
            break;
        }
        EXPECT_EQ(code, TRAWL_ERR_NO_MEMORY) << "allocation " << failing;
        trawl_scanner_free(scanner);
    }
    EXPECT_GT(failing, 1);
    trawl_expression_free(compiled);
}

}  // namespace
}  // namespace trawl
