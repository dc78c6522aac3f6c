// How an expression that the boolean reading refuses can still be searched:
// as the phrase it is, when no operator stands in it as a token of its own.
// Only compilations that ask for it (the search API's TRAWL_PHRASES) use the
// rule; the ten exports never do.
#pragma once

#include <cstdint>

namespace trawl {

// 1 when an operator (AND, UND, +, OR, ODER, |, NOT, NICHT, -) stands in the
// upper-cased `upper` as a token of its own: outside quoted stretches, with
// white space, a parenthesis or an end of the text on both sides. "hello
// world" has none (OR inside a word does not count), "e-mail AND x" has one.
int HasStandaloneOperator(const char* upper);

// 1 for the statuses with which the boolean reading itself refuses an
// expression (quotes, parentheses, operators), as opposed to a term that
// cannot be compiled or memory that cannot be had.
int IsReadingFailure(int32_t status);

}  // namespace trawl
