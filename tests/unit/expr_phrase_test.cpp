// The phrase rule's two questions: does an operator stand in the expression
// as a token of its own, and did the boolean reading itself refuse it.
#include <gtest/gtest.h>

#include "expr/phrase.h"
#include "trawl.h"

namespace trawl {
namespace {

TEST(HasStandaloneOperator, CountsOperatorsBetweenBlanksParenthesesAndEndsOutsideQuotes) {
    struct Case {
        const char* upper;
        int standalone;
    };
    const Case cases[] = {
        {"HELLO WORLD", 0},      {"BRAND NEW", 0},          {"E-MAIL WORLD", 0},     {"NOTE X", 0},
        {"A+B C|D", 0},          {"ANDY ORR", 0},           {"-X Y", 0},             {"X- Y", 0},
        {"A AND B", 1},          {"A\tOR\nB", 1},           {"(A)OR(B)", 1},         {"NOT X", 1},
        {"X -", 1},              {"- X", 1},                {"A | B", 1},            {"A + B", 1},
        {"UND", 1},              {"NICHT(X)", 1},           {"ODER", 1},
        {"\"A AND B\" C", 0},    {"\"A\"AND B", 0},         {"\"\"\" AND", 1},       {"\"\"\"AND\"\"\" X", 0},
        {"\"A OR B", 1},  // an unclosed quote quotes nothing
        {"", 0},                 {"   ", 0},
    };
    for (const Case& c : cases) EXPECT_EQ(HasStandaloneOperator(c.upper), c.standalone) << c.upper;
}

TEST(IsReadingFailure, OnlyTheBooleanReadingsOwnStatuses) {
    for (int32_t status : {SEARCH_ERR_OPEN_QUOTE, SEARCH_ERR_OPEN_PAREN, SEARCH_ERR_CLOSE_PAREN, SEARCH_ERR_EXPRESSION,
                           SEARCH_ERR_SYNTAX})
        EXPECT_EQ(IsReadingFailure(status), 1) << status;
    for (int32_t status : {SEARCH_OK, SEARCH_ERR_NO_MEMORY, SEARCH_ERR_BAD_BINARY, SEARCH_ERR_BAD_HEX})
        EXPECT_EQ(IsReadingFailure(status), 0) << status;
}

}  // namespace
}  // namespace trawl
