// Matcher preparation: fold table, shift tables and each item's MatchProc.
#pragma once

namespace trawl {

// Cannot fail and allocates nothing.
void PrepareMatchers();

}  // namespace trawl
