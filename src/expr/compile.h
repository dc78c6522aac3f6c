// Entry of the expression compiler.
#pragma once

namespace trawl {

// Compiles the options' expression (null allowed) into RunState's item array;
// reports failure only through the status. Sets hasContent and booleanMode.
void CompileExpression(const char* expression);

// 1 when the upper-cased expression is one term: it has no space, or none of
// the operator texts stands at its start or after anything but a quote.
int IsSimpleExpression(const char* upper);

// Checks, counts and builds a boolean expression from the expression copies;
// on success sets hasContent and booleanMode. A failure always leaves a
// nonzero status.
void CompileBooleanExpression();

// Releases every item's segments, the item array, the evaluation stack and the
// four expression copies, in that order, and clears the references.
void ReleaseCompiledExpression();

}  // namespace trawl
