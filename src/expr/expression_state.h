// The compiled expression, the parser's working state and the context one
// compilation works in. Nothing here is global: the ten exports keep one set
// in their process-wide state, the search API one per compiled expression.
#pragma once

#include <cstdint>

#include "expr/search_item.h"

namespace trawl {

struct ItemScan;

// One slot of the evaluation stack: an item reference and its value.
struct EvaluationSlot {
    const SearchItem* item;
    int32_t itemValue;
    int32_t resumeRow;  // row + 1 the next operand pushed here is bound from; 0: the first row pushed here
};

// The working state of one parse (counting, build or evaluation pass); set to
// zero at the start of each pass, meaningless between passes.
struct ParserState {
    uint8_t operatorStack[4096];    // operator symbols; deeper nesting is rejected
    int32_t operatorDepth;          // symbols on operatorStack
    int32_t openGroups;             // '(' pushed and not yet closed
    int32_t operatorsPushed;        // operator symbols pushed in this pass
    int32_t operandsPushed;         // operands pushed in this pass
    int32_t operandDepth;           // depth of the pass's operand stack; never below 0
    int32_t expectOperator;         // 0 while an operand is expected, 1 while an operator is
    int32_t operandSeen;            // 1 once an operand was read
    int32_t operatorsSinceOperand;  // operator tokens read since the last operand
    int32_t tokenStart;             // position of the token being read
    int32_t failedAt;               // position of the token a failed pass stopped at
    int32_t groupAfterOperandAt;    // position + 1 of the first '(' read where an operator was expected; 0: none
    int32_t lastOperatorAt;         // position + 1 of the operator pushed last; 0: none
    char tokenBuffer[272];          // the current token, 271 characters and a zero
    // Where each operator on operatorStack was read, so that a failed parse
    // can point at the one left over. Last, and not cleared by a pass: an
    // entry is written when its operator is pushed, before it is read.
    int32_t operatorAt[4096];
};

// Options decoded from SearchOptions; each 0 or 1. The term compiler may
// clear the first three for the rest of the run.
struct RunFlags {
    int32_t caseSensitive;
    int32_t wholeWords;
    int32_t oemText;
    int32_t utf16Text;
    int32_t byteTerms;
    int32_t noPasswordPrompt;
    // The search API's UTF-8 text (never set by the ten exports): terms keep
    // their bytes, and only ASCII letters are folded, so that the bytes of a
    // multi-byte character are never changed and match exactly.
    int32_t utf8Text;
};

struct ModeFlags {
    int32_t hitListMode;     // set by InitSingleSearchRun
    int32_t allOccurrences;  // set by RunSingleSearchRun
    int32_t hasContent;      // some item has a non-empty pattern (compiler)
    int32_t booleanMode;     // two or more such items (compiler)
};

struct CompiledExpression {
    SearchItem* items;  // the item array, rows in compile order
    int32_t itemCount;
    int32_t itemCapacity;  // rows allocated; also the evaluation stack's slots
    char* expressionText;   // the expression unchanged
    char* expressionUpper;  // upper-cased
    char* operandCopy;      // unchanged: operand characters of the parse
    char* operatorCopy;     // upper-cased: operator recognition of the parse
    EvaluationSlot* evaluationStack;  // one slot per row (boolean expressions)
    ItemScan* itemScans;              // one per row, in the same block: for the ten exports' scan
    // The rows pushed at each operand position, in row order, as lists:
    // firstRowAt[position] and nextRowAt[row], -1 ending them (itemCapacity
    // entries each, in one block; boolean expressions).
    int32_t* firstRowAt;
    int32_t* nextRowAt;
};

// A status only compilations of UTF-8 expressions report: a term that is not
// valid UTF-8 (the search API's TRAWL_ERR_ENCODING).
constexpr int32_t kStatusEncoding = 16400;

// What one compilation reads and writes. A failure is recorded only by Fail,
// which keeps the first one's position.
struct ExprContext {
    CompiledExpression* compiled;
    ParserState* parser;
    RunFlags* flags;      // the term compiler may clear three
    ModeFlags* modes;     // hasContent and booleanMode
    int32_t* status;      // SEARCH_OK until a failure
    int32_t errorAt;      // position in the expression of the first failure, or -1
    int32_t utf8Terms;    // 1: the expression is UTF-8, and UTF-16 terms are decoded from it
    int32_t firstFailure; // the code of the first failure, the one errorAt places; 0 before
    int32_t rowLimit;     // most rows an expression may have (0: no limit, the ten exports)
    int32_t rowsCounted;  // the rows counted when they were over the limit
    // The search API's own readings (never asked for by the ten exports):
    int32_t phrases = 0;  // 1: text the boolean reading refuses, with no operator of its own, is one term
    int32_t literal = 0;  // 1: the whole expression is one term of bytes that stand for themselves

    // The status is the last failure's (the ten exports report that one); the
    // position and firstFailure stay the first one's.
    void Fail(int32_t code, int32_t position = -1) {
        *status = code;
        if (firstFailure == 0) firstFailure = code;
        if (errorAt < 0) errorAt = position;
    }
};

}  // namespace trawl
