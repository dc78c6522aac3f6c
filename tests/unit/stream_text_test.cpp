// A member searched as its blocks arrive, through a small moving window,
// must give exactly the hits, their order and the value of the whole text
// searched in memory: random texts cut into random blocks, windows of a few
// bytes (so that every match, neighbour byte and star term crosses edges and
// the scan needs second passes), against trawl_search_buffer.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "api/search_api.h"
#include "core/stream_source.h"
#include "support/match_random.h"

namespace trawl {
namespace {

using trawl_test::Random;

// The text handed out in blocks of random sizes, from the start again on a rewind.
struct Blocks {
    const std::string* text;
    Random* random;
    size_t at;
    size_t largest;
    int rewinds;
    bool canRewind;
    std::string block;  // a copy, so that a read past the block shows under ASan
};

int NextBlock(void* context, const uint8_t** data, size_t* size) {
    auto* blocks = static_cast<Blocks*>(context);
    if (blocks->at >= blocks->text->size()) return 0;
    const size_t left = blocks->text->size() - blocks->at;
    const size_t length = std::min(left, size_t{1} + blocks->random->Below(static_cast<uint32_t>(blocks->largest)));
    blocks->block.assign(*blocks->text, blocks->at, length);
    blocks->at += length;
    *data = reinterpret_cast<const uint8_t*>(blocks->block.data());
    *size = length;
    return 1;
}

int RewindBlocks(void* context) {
    auto* blocks = static_cast<Blocks*>(context);
    ++blocks->rewinds;
    blocks->at = 0;
    return blocks->canRewind ? 1 : 0;
}

int Collect(void* context, const trawl_hit* hit) {
    static_cast<std::vector<trawl_hit>*>(context)->push_back(*hit);
    return 0;
}

struct Outcome {
    int32_t code = -1;
    int32_t value = -1;
    std::vector<trawl_hit> hits;
    uint64_t bytes = 0;
};

bool operator==(const trawl_hit& a, const trawl_hit& b) {
    return a.offset == b.offset && a.length == b.length && a.item == b.item;
}

Outcome SearchWhole(trawl_scanner* scanner, const trawl_expression* expression, const std::string& text,
                    uint32_t mode) {
    Outcome outcome;
    trawl_result result{};
    outcome.code = trawl_search_buffer(scanner, expression, text.data(), text.size(), mode, Collect, &outcome.hits,
                                       &result, nullptr);
    outcome.value = result.value;
    outcome.bytes = result.bytes_searched;
    return outcome;
}

Outcome SearchStreamed(trawl_scanner* scanner, const trawl_expression* expression, Blocks& blocks, int64_t declared,
                       uint32_t mode, StreamLimits limits, uint64_t budget, StreamText* kept = nullptr) {
    Outcome outcome;
    StreamText text;
    StartStreamText(&text, BlockStream{NextBlock, RewindBlocks, &blocks}, declared, budget, limits);
    trawl_result result{};
    outcome.code = BeginSearch(scanner, expression, mode, &result, nullptr);
    if (outcome.code == TRAWL_OK)
        outcome.code = SearchTextSource(*scanner, *expression, text.source, mode, Collect, &outcome.hits, &result,
                                        nullptr);
    DrainStreamText(&text);
    outcome.value = result.value;
    outcome.bytes = text.delivered;
    if (kept != nullptr) *kept = text;
    EndStreamText(&text);
    return outcome;
}

// A random text of `length` bytes over a few letters and delimiters, with
// the expressions' words planted now and then.
std::string RandomText(Random& random, size_t length) {
    static const char* const kWords[] = {"alpha", "omega", "Alpha", "beta", "alphabet", "omegas", "gamma"};
    static const char kLetters[] = "ab ab .-\n";
    std::string text;
    while (text.size() < length) {
        if (random.OneIn(40)) {
            text += kWords[random.Below(7)];
        } else {
            text += kLetters[random.Below(sizeof kLetters - 1)];
        }
    }
    text.resize(length);
    return text;
}

struct ExpressionCase {
    const char* expression;
    uint32_t flags;
};

const ExpressionCase kExpressions[] = {
    {"alpha", 0},
    {"alpha", TRAWL_WHOLE_WORDS | TRAWL_CASE_SENSITIVE},
    {"a?pha", 0},
    {"alpha*omega", 0},          // pieces as far apart as the text allows
    {"alpha*omega", TRAWL_WHOLE_WORDS},
    {"beta AND gamma", 0},        // two plain items: the single pass keeps both
    {"alpha*omega OR beta", 0},   // a star item scans on its own after the other
    {"NOT beta AND (alpha OR \"omega*s\")", TRAWL_WHOLE_WORDS},
};

TEST(StreamTextTest, StreamedSearchGivesTheWholeTextsHits) {
    Random random(20261225);
    trawl_scanner* scanner = trawl_scanner_new();
    ASSERT_NE(scanner, nullptr);
    int rewound = 0;
    for (const ExpressionCase& c : kExpressions) {
        trawl_options options{sizeof options, c.flags | TRAWL_UTF8_TEXT, nullptr};
        trawl_expression* expression = nullptr;
        ASSERT_EQ(trawl_compile(c.expression, &options, &expression, nullptr), TRAWL_OK) << c.expression;
        for (int round = 0; round < 40; ++round) {
            const std::string text = RandomText(random, random.OneIn(5) ? random.Below(40) : 200 + random.Below(6000));
            const uint32_t mode = random.OneIn(4) ? TRAWL_SEARCH_VALUE_ONLY : TRAWL_SEARCH_ALL_HITS;
            const Outcome whole = SearchWhole(scanner, expression, text, mode);
            Blocks blocks{&text, &random, 0, 1 + random.Below(700), 0, true, {}};
            StreamLimits limits;
            limits.window = 1 + random.Below(300);
            limits.keptBehind = random.Below(80);
            const int64_t declared = random.OneIn(2) ? static_cast<int64_t>(text.size()) : -1;
            const Outcome streamed =
                SearchStreamed(scanner, expression, blocks, declared, mode, limits, TRAWL_DEFAULT_MAX_MEMBER_SIZE);
            SCOPED_TRACE(std::string(c.expression) + " round " + std::to_string(round) + " text " +
                         std::to_string(text.size()) + " window " + std::to_string(limits.window));
            ASSERT_EQ(streamed.code, whole.code);
            EXPECT_EQ(streamed.value, whole.value);
            EXPECT_EQ(streamed.bytes, text.size());
            ASSERT_EQ(streamed.hits.size(), whole.hits.size());
            for (size_t i = 0; i < whole.hits.size(); ++i) EXPECT_TRUE(streamed.hits[i] == whole.hits[i]) << i;
            rewound += blocks.rewinds > 0;
        }
        trawl_expression_free(expression);
    }
    // The cases must have reached the second pass, or they prove nothing of it.
    EXPECT_GT(rewound, 10);
    trawl_scanner_free(scanner);
}

TEST(StreamTextTest, BudgetFailureAndMissingRewindEndTheText) {
    Random random(7);
    trawl_scanner* scanner = trawl_scanner_new();
    trawl_options options{sizeof options, TRAWL_UTF8_TEXT, nullptr};
    trawl_expression* single = nullptr;
    trawl_expression* twoPasses = nullptr;
    ASSERT_EQ(trawl_compile("alpha", &options, &single, nullptr), TRAWL_OK);
    ASSERT_EQ(trawl_compile("alpha*omega OR beta", &options, &twoPasses, nullptr), TRAWL_OK);
    const std::string text = RandomText(random, 5000);
    StreamLimits small;
    small.window = 64;
    small.keptBehind = 8;
    struct Case {
        const trawl_expression* expression;
        uint64_t budget;
        bool canRewind;
        StreamEnd end;
    };
    const Case cases[] = {
        {single, text.size(), true, StreamEnd::None},        // exactly the budget
        {single, text.size() - 1, true, StreamEnd::TooLarge},
        {single, 100, false, StreamEnd::TooLarge},
        {single, text.size(), false, StreamEnd::None},       // one pass needs no rewind
        {twoPasses, text.size(), false, StreamEnd::NoRewind},
    };
    for (const Case& c : cases) {
        Blocks blocks{&text, &random, 0, 500, 0, c.canRewind, {}};
        StreamText ended;
        SearchStreamed(scanner, c.expression, blocks, -1, TRAWL_SEARCH_ALL_HITS, small, c.budget, &ended);
        EXPECT_EQ(static_cast<int>(ended.end), static_cast<int>(c.end)) << c.budget << " " << c.canRewind;
        if (c.end == StreamEnd::TooLarge) {
            EXPECT_LE(ended.source.size, static_cast<Position>(c.budget));
        }
    }
    trawl_expression_free(single);
    trawl_expression_free(twoPasses);
    trawl_scanner_free(scanner);
}

}  // namespace
}  // namespace trawl
