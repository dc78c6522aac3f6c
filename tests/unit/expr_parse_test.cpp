// The compile entry and the boolean parser: single term or boolean, every
// status, row order, prefix operators and operand positions.
#include <string>
#include <vector>

#include "expr/compile.h"
#include "expr/operators.h"
#include "expr/scan.h"
#include "expr_fixture.h"

namespace trawl {
namespace {

// 1 stands for a single term, 0 for a boolean expression. A zero takes both a space and operator
// text, and that text may sit inside a word: HELLO WORLD gives 0 because WORLD contains OR. Quotes
// exempt an operator when they touch it on both sides, so "OR" X OR Y gives 1: the first OR is
// quoted and the later one is not looked at.
TEST(IsSimpleExpression, DecidesByTheSpaceAndTheFirstOccurrenceOfEachOperatorText) {
    struct Case {
        const char* upper;
        int simple;
    };
    const Case cases[] = {
        {"BIG CAT", 1},         {"HELLO,WORLD", 1}, {"A+B", 1},           {"(A B)", 1},
        {"A (B)", 1},           {"   ", 1},         {"AND", 1},           {"-X", 1},
        {"HELLO WORLD", 0},     {"BRAND NEW", 0},   {"E-MAIL X", 0},      {"A OR B", 0},
        {"\"OR\" X OR Y", 1},   {"\"HELLO WORLD\"", 0}, {"\"A\" \"-\"", 1}, {"- X", 0},
        {"A\tOR\tB", 1},  // only the space character counts
    };
    for (const Case& c : cases) EXPECT_EQ(IsSimpleExpression(c.upper), c.simple) << c.upper;
}

// The lookup compares the start of the text and does not test what follows, so ORDER yields OR
// with length 2 and NOTE yields NOT with length 3. Word boundaries are the caller's concern, and
// lower-case input finds no row.
TEST(OperatorTable, LooksUpPrefixesInTableOrder) {
    struct Case {
        const char* text;
        int32_t symbol;
        int32_t length;
    };
    const Case cases[] = {
        {"|", '|', 1},   {"+X", '+', 1},   {"-", '-', 1},     {"(", '(', 1},  {")", ')', 1},
        {"OR", '|', 2},  {"ORDER", '|', 2}, {"ANDY", '+', 3}, {"NOTE", '-', 3}, {"ODER", '|', 4},
        {"UND", '+', 3}, {"NICHT", '-', 5}, {"and", 0, 0},    {"X", 0, 0},     {"", 0, 0},
    };
    for (const Case& c : cases) {
        const OperatorToken* row = FindOperatorToken(c.text);
        EXPECT_EQ(row == nullptr ? 0 : row->symbol, c.symbol) << c.text;
        EXPECT_EQ(row == nullptr ? 0 : row->length, c.length) << c.text;
    }
    // A higher number binds tighter: in a OR b AND c the AND (3) is reduced before the OR (2), as
    // the rows of kRowCases show.
    EXPECT_EQ(PrecedenceOf('|'), 2);
    EXPECT_EQ(PrecedenceOf('+'), 3);
    EXPECT_EQ(PrecedenceOf('-'), 4);
    EXPECT_EQ(PrecedenceOf('('), 0);
    EXPECT_EQ(PrecedenceOf(')'), 99);
    EXPECT_EQ(PrecedenceOf('x'), 0);
}

TEST(ScanOperand, ReadsOneToken) {
    struct Case {
        const char* text;
        const char* token;
        int32_t consumed;
    };
    // An operator symbol ends an operand, so e-mail stops after one character. A quote may also
    // open inside a token: A"B C"D E is read through the blank between the quotes and stops at the
    // next one, after 7 characters. The quotes stay in the token.
    const Case cases[] = {
        {"a+b", "a", 1},
        {"+b", "+", 1},
        {"e-mail", "e", 1},
        {"BRAND X", "BRAND", 5},
        {"ANDY", "ANDY", 4},
        {"AND X", "AND", 3},
        {"AND(X)", "AND", 3},  // not followed by white space: read as an operand, ended by '('
        {"AND", "AND", 3},
        {"\"X AND Y\" Z", "\"X AND Y\"", 9},
        {"A\"B C\"D E", "A\"B C\"D", 7},
        {"\"\"\" X", "\"\"\"", 3},
        {"\"\"\"\" X", "\"\"\"\"", 4},  // the quote after """ opens nothing
        {"\"OPEN TO END", "\"OPEN TO END", 12},
        {"A\tB", "A", 1},
        {"X)", "X", 1},
    };
    for (const Case& c : cases) {
        char token[kTokenBufferSize];
        EXPECT_EQ(ScanOperand(c.text, c.text, token), c.consumed) << c.text;
        EXPECT_STREQ(token, c.token) << c.text;
    }
    // The characters come from the text, the decisions from the upper copy.
    char token[kTokenBufferSize];
    // An operator word comes back in upper case although the text has it in lower case, whereas
    // the operand below keeps the spelling of the text.
    EXPECT_EQ(ScanOperand("and x", "AND X", token), 3);
    EXPECT_STREQ(token, "AND");
    EXPECT_EQ(ScanOperand("brand x", "BRAND X", token), 5);
    EXPECT_STREQ(token, "brand");
}

// Plain characters, a quoted stretch and a triple quote are tried in turn. 271 characters still
// fit; the quoted text has 302 and the last one 270 + 3 = 273. The result -1 cannot be mistaken
// for a consumed count.
TEST(ScanOperand, RejectsATokenThatDoesNotFit) {
    char token[kTokenBufferSize];
    const std::string fits(271, 'x');
    EXPECT_EQ(ScanOperand(fits.c_str(), fits.c_str(), token), 271);
    const std::string quoted = "\"" + std::string(300, 'x') + "\"";
    EXPECT_EQ(ScanOperand(quoted.c_str(), quoted.c_str(), token), -1);
    const std::string triples = std::string(270, 'x') + "\"\"\"";
    EXPECT_EQ(ScanOperand(triples.c_str(), triples.c_str(), token), -1);
}

// The totals matter here, not the order: ) A ( passes, and misplaced parentheses are left to the
// parser, which answers a ) OR ( b with SEARCH_ERR_SYNTAX. Three quotes in a row stand for a quote
// character, so a fourth one is an opening quote that is not closed.
TEST_F(ExprTest, CheckQuotesAndParenthesesCountsOutsideQuotes) {
    struct Case {
        const char* upper;
        int32_t status;
    };
    const Case cases[] = {
        {"(A OR B)", SEARCH_OK},           {"(\"A) B\") OR C", SEARCH_OK},   {") A (", SEARCH_OK},
        {"\"\"\" (", SEARCH_ERR_OPEN_PAREN}, {"\"A OR B", SEARCH_ERR_OPEN_QUOTE}, {"(A OR B", SEARCH_ERR_OPEN_PAREN},
        {"A OR B)", SEARCH_ERR_CLOSE_PAREN}, {"\"\"\"", SEARCH_OK},          {"\"\"\"\"", SEARCH_ERR_OPEN_QUOTE},
    };
    for (const Case& c : cases) {
        int32_t position = -1;
        EXPECT_EQ(CheckQuotesAndParentheses(c.upper, &position), c.status) << c.upper;
    }
    // Where the unmatched one stands.
    const struct {
        const char* upper;
        // Zero-based offset into the expression. In (A) OR (B AND (C) the last ) closes the inner
        // ( at 14, so the outer one at 7 is reported.
        int32_t position;
    } places[] = {{"A AND (B", 6}, {"(A) OR (B AND (C)", 7}, {"A OR B)", 6}, {"X \"A OR B", 2}};
    for (const auto& place : places) {
        int32_t position = -1;
        EXPECT_NE(CheckQuotesAndParentheses(place.upper, &position), SEARCH_OK) << place.upper;
        EXPECT_EQ(position, place.position) << place.upper;
    }
}

// Every status the compiler sets, each with an expression that produces it.
struct StatusCase {
    // Owns its text because the buffer rows are concatenated at run time; a pointer into such a
    // temporary string would dangle.
    std::string expression;
    uint32_t flags;
    int32_t status;
};

class ExpressionStatusTest : public ExprTest, public ::testing::WithParamInterface<StatusCase> {};

TEST_P(ExpressionStatusTest, ReportsTheStatus) {
    const StatusCase& c = GetParam();
    HitList before = hits_;
    EXPECT_EQ(Compile(c.expression.c_str(), c.flags), c.status) << c.expression;
    if (c.status != SEARCH_OK) {
        // A failed compile leaves the host's record untouched and no mode set.
        EXPECT_EQ(hits_.hits, before.hits);
        EXPECT_EQ(runState.modes.booleanMode, 0);
    }
}

// hello world goes to the boolean parser because WORLD contains OR, and is refused there for two
// operands with no operator between them. 41 OR FB shows the status of one operand becoming that
// of the whole compile. Of the nesting rows, 2000 parentheses pass and 4097 are one too many.
const StatusCase kStatuses[] = {
    {"a OR b", 0, SEARCH_OK},
    {"(\"a b\") OR c", 0, SEARCH_OK},
    {"\"hello world\"", 0, SEARCH_OK},
    {"a AND (b)", 0, SEARCH_OK},
    {"(a OR b) AND c", 0, SEARCH_OK},
    {"(a) OR b", 0, SEARCH_OK},
    {"FB", SEARCH_OPT_BYTE_TERMS, SEARCH_ERR_BAD_BINARY},
    {"41 OR FB", SEARCH_OPT_BYTE_TERMS, SEARCH_ERR_BAD_BINARY},
    {"XYZ", SEARCH_OPT_BYTE_TERMS, SEARCH_ERR_BAD_HEX},
    {"\"a OR b", 0, SEARCH_ERR_OPEN_QUOTE},
    {"(a OR b", 0, SEARCH_ERR_OPEN_PAREN},
    {"a OR b)", 0, SEARCH_ERR_CLOSE_PAREN},
    {"AND OR", 0, SEARCH_ERR_EXPRESSION},
    {"NOT NOT a", 0, SEARCH_ERR_EXPRESSION},
    {"a AND b OR", 0, SEARCH_ERR_EXPRESSION},
    {"a AND", 0, SEARCH_ERR_EXPRESSION},  // an operand and one operator: rejected, not "everything"
    {"a -", 0, SEARCH_ERR_EXPRESSION},
    {"a and", 0, SEARCH_ERR_EXPRESSION},  // the trailing word is an operator in every pass
    {"a OR AND(b)", 0, SEARCH_ERR_EXPRESSION},  // AND(b) where an operand is expected: AND is an operator
    {"hello world", 0, SEARCH_ERR_SYNTAX},
    {"brand new", 0, SEARCH_ERR_SYNTAX},
    {"a (b) OR c", 0, SEARCH_ERR_SYNTAX},
    {"a ) OR ( b", 0, SEARCH_ERR_SYNTAX},
    {"NOTE x", 0, SEARCH_ERR_SYNTAX},
    // Reductions lacking an operand never reach below the operand stack.
    {"AND -a (a )", 0, SEARCH_ERR_SYNTAX},
    {"+ - a ( NOT a)", 0, SEARCH_ERR_SYNTAX},
    {") a (b OR \"x y\" nicht a|b (( \"\"\" | a|b ))", 0, SEARCH_ERR_SYNTAX},
    {"AND(x) OR y", 0, SEARCH_ERR_SYNTAX},
    {"( a AND ) b OR c", 0, SEARCH_ERR_SYNTAX},  // a ')' on the stack can never be reduced
    {"( ) OR a", 0, SEARCH_ERR_EXPRESSION},       // ...and when nothing reduces it, it is left over
    {"( a AND ) OR b", 0, SEARCH_ERR_EXPRESSION},
    // Buffers: operands of 255 characters, tokens of 271, 4096 operators deep.
    {"a OR " + std::string(255, 'b'), 0, SEARCH_OK},
    {"a OR " + std::string(256, 'b'), 0, SEARCH_ERR_EXPRESSION},
    {"a OR \"" + std::string(300, 'b') + "\"", 0, SEARCH_ERR_EXPRESSION},
    {"a OR " + std::string(1100, 'b'), 0, SEARCH_ERR_EXPRESSION},
    {std::string(2000, '(') + "a OR b" + std::string(2000, ')'), 0, SEARCH_OK},
    {std::string(4097, '(') + "a OR b" + std::string(4097, ')'), 0, SEARCH_ERR_EXPRESSION},
    {"a OR " + std::string(273, 'b'), SEARCH_OPT_UTF16_TEXT, SEARCH_ERR_EXPRESSION},
};
INSTANTIATE_TEST_SUITE_P(All, ExpressionStatusTest, ::testing::ValuesIn(kStatuses));

TEST_F(ExprTest, AFailedCompileReturnsItsStatusFromInit) {
    SearchRunTarget target{};
    SearchOptions options{};
    options.expression = "a OR b)";
    HitList hits{};
    EXPECT_EQ(InitSingleSearchRun(&target, &options, &hits), SEARCH_ERR_CLOSE_PAREN);
    EXPECT_EQ(hits.hits, nullptr);
}

// Rows in compile order: the pattern, prefix operator and operand position of each.
struct RowShape {
    std::string pattern;
    int32_t prefix;
    // The operand's slot, not a running number. In a AND b OR c the reduced a AND b holds slot 0,
    // so c gets 1; in a OR b AND c nothing is reduced before c arrives, so c gets 2.
    int32_t position;
};

struct RowCase {
    const char* expression;
    std::vector<RowShape> rows;
    // 1 as soon as one row has a non-empty pattern. In this table booleanMode needs two such rows:
    // a AND "" has content but stays at 0, as does NOT x.
    int32_t hasContent;
    int32_t booleanMode;
};

class RowOrderTest : public ExprTest, public ::testing::WithParamInterface<RowCase> {};

TEST_P(RowOrderTest, CompilesRowsInReductionOrder) {
    const RowCase& c = GetParam();
    ASSERT_EQ(Compile(c.expression), SEARCH_OK);
    ASSERT_EQ(Compiled().itemCount, static_cast<int32_t>(c.rows.size()));
    EXPECT_GE(Compiled().itemCapacity, Compiled().itemCount);
    for (size_t i = 0; i < c.rows.size(); ++i) {
        const SearchItem& item = Row(static_cast<int32_t>(i));
        EXPECT_EQ(Pattern(item), c.rows[i].pattern) << "row " << i;
        EXPECT_EQ(item.prefixOperator, c.rows[i].prefix) << "row " << i;
        EXPECT_EQ(item.operandPosition, c.rows[i].position) << "row " << i;
    }
    EXPECT_EQ(runState.modes.hasContent, c.hasContent);
    EXPECT_EQ(runState.modes.booleanMode, c.booleanMode);
}

// The right operand of a reduction is compiled first, so a AND b gives b, then a. A closing
// parenthesis brings its content out early, which puts a ahead of b in (a) OR b. NOT between two
// operands is binary and leaves the prefix at 0; after AND it is a prefix and sets '-'. Where an
// operator is expected, its text matches without a word boundary: x NOTE is read as x NOT e.
const RowCase kRowCases[] = {
    {"a AND b", {{"b", 0, 1}, {"a", 0, 0}}, 1, 1},
    {"a AND b OR c", {{"b", 0, 1}, {"a", 0, 0}, {"c", 0, 1}}, 1, 1},
    {"a OR b AND c", {{"c", 0, 2}, {"b", 0, 1}, {"a", 0, 0}}, 1, 1},
    {"NOT x", {{"x", '-', 0}}, 1, 0},
    {"- x", {{"x", '-', 0}}, 1, 0},
    {"+ x", {{"x", '+', 0}}, 1, 0},
    {"a NOT b", {{"b", 0, 1}, {"a", 0, 0}}, 1, 1},
    {"a AND NOT b", {{"b", '-', 1}, {"a", 0, 0}}, 1, 1},
    {"a OR (-b)", {{"b", '-', 1}, {"a", 0, 0}}, 1, 1},
    {"a AND \"\"", {{"", 0, 1}, {"a", 0, 0}}, 1, 0},
    {"\"\" AND a", {{"a", 0, 1}, {"", 0, 0}}, 1, 0},
    {"\"\" OR \"\"", {{"", 0, 1}, {"", 0, 0}}, 0, 0},
    {"\"x AND y\"", {{"x and y", 0, 0}}, 1, 0},
    {"x NOTE", {{"e", 0, 1}, {"x", 0, 0}}, 1, 1},
    {"a ANDb", {{"b", 0, 1}, {"a", 0, 0}}, 1, 1},
    {"x AND(y)", {{"y", 0, 1}, {"x", 0, 0}}, 1, 1},
    {"a and b", {{"b", 0, 1}, {"a", 0, 0}}, 1, 1},
    {"A oDeR B", {{"b", 0, 1}, {"a", 0, 0}}, 1, 1},
    {"a+b OR c", {{"b", 0, 1}, {"a", 0, 0}, {"c", 0, 1}}, 1, 1},
    {"(a) OR b", {{"a", 0, 0}, {"b", 0, 1}}, 1, 1},
    {"a AND (b)", {{"b", 0, 1}, {"a", 0, 0}}, 1, 1},
    {"(a OR b) AND c", {{"b", 0, 1}, {"a", 0, 0}, {"c", 0, 1}}, 1, 1},
    {"e-mail OR x", {{"mail", 0, 1}, {"e", 0, 0}, {"x", 0, 1}}, 1, 1},
    {"a OR a", {{"a", 0, 1}, {"a", 0, 0}}, 1, 1},
    {"(\"a b\") OR c", {{"a b", 0, 0}, {"c", 0, 1}}, 1, 1},
};
INSTANTIATE_TEST_SUITE_P(All, RowOrderTest, ::testing::ValuesIn(kRowCases));

}  // namespace
}  // namespace trawl
