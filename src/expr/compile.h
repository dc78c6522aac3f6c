// Entry of the expression compiler.
#pragma once

namespace trawl {

// Compiles the options' expression (null allowed) into RunState's item array;
// reports failure only through the status. Sets hasContent and booleanMode.
void CompileExpression(const char* expression);

// Releases every item's segments, the item array, the evaluation stack and the
// four expression copies, in that order, and clears the references.
void ReleaseCompiledExpression();

}  // namespace trawl
