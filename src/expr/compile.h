// Entry of the expression compiler.
#pragma once

#include "expr/expression_state.h"

namespace trawl {

// Compiles the options' expression (null allowed) into cx.compiled's item
// array, with the flags in cx.flags; reports failure only through cx.Fail.
// Sets hasContent and booleanMode. With cx.literal the expression is one
// literal term; with cx.phrases an expression that the boolean reading
// refuses and in which no operator stands on its own is one term (the
// phrase), compiled with the flags as they were before the attempt.
void CompileExpression(ExprContext& cx, const char* expression);

// 1 when the upper-cased expression is one term: it has no space, or none of
// the operator texts stands at its start or after anything but a quote.
int IsSimpleExpression(const char* upper);

// Checks, counts and builds a boolean expression from the expression copies;
// on success sets hasContent and booleanMode. A failure always leaves a
// nonzero status.
void CompileBooleanExpression(ExprContext& cx);

// Releases every item's segments, the item array and the evaluation stack,
// and clears the references; the expression copies stay.
void ReleaseRows(CompiledExpression& compiled);

// Releases every item's segments, the item array, the evaluation stack and the
// four expression copies, in that order, and clears the references.
void ReleaseCompiledExpression(CompiledExpression& compiled);

}  // namespace trawl
