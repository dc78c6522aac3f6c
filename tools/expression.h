// The expressions as the engine gets them: the option bits the settings name,
// --hex translated to byte terms, each compiled once for the run (files with
// a UTF-16LE byte-order mark searched as UTF-16 by the engine when no text
// mode was chosen); a failure shown with a caret under the position the
// engine reports, and a hint.
#pragma once

#include <string>
#include <vector>

#include "engine.h"
#include "search.h"
#include "settings.h"

namespace trawl_cli {

// Plain hexadecimal digits ("1b 5b", "de ad OR be ef") as the engine's
// byte terms ("1b5bh", "deadh OR beefh"): operators and parentheses stay,
// the digits between them join into one term. False with *error on a
// token that is not hexadecimal.
bool TranslateHex(const std::string& expression, std::string* translated, std::string* error);

// Upper-case letters outside the operator words (anywhere when
// `operatorsAreText`, as with -F) decide -S: A to Z, and the UTF-8 letters of
// Latin-1 (U+00C0 to U+00DE but the multiplication sign).
bool HasUpperCase(const std::string& expression, bool operatorsAreText);

// The words of `expression` in which a symbol operator (+, - or |) stands
// between two characters of a word outside quotes ("e-mail", "a+b"), and
// the expression with each of them quoted; false when it has none.
bool QuoteInnerOperators(const std::string& expression, std::vector<std::string>* words, std::string* quoted);

// Compiles settings.expressions. False with the whole message for standard
// error in *message; true with what standard error should still be told
// (an operator read inside a word) in *notes.
bool CompileExpressions(const Engine& engine, const Settings& settings, Expressions* out, std::string* message,
                        std::string* notes);
void FreeExpressions(const Engine& engine, Expressions* expressions);

}  // namespace trawl_cli
