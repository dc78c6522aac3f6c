// Matcher preparation: fold table, shift tables and each item's MatchProc.
#pragma once

#include "expr/expression_state.h"
#include "expr/search_item.h"
#include "match/matcher_state.h"

namespace trawl {

// Builds the FoldTable into `tables`, then for every compiled item in array
// order its tables (or those of its segments) and its MatchProc under `flags`:
// the reference one of the selection table, replaced by its fast twin where
// one exists (same hits, same order). Cannot fail and allocates nothing.
void PrepareMatchers(CompiledExpression& compiled, const RunFlags& flags, MatcherTables& tables);

// The MatchProc of `item` under `flags`: the first row of the selection
// table whose condition holds; null for a type code the compiler never makes.
MatchProc SelectMatchProc(const SearchItem& item, const RunFlags& flags);

// Test hook: with false, later preparations keep the reference MatchProcs.
void SetFastPathsEnabled(bool enabled);

}  // namespace trawl
