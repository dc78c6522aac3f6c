// The expression as the engine gets it: the option bits the settings name,
// --hex translated to byte terms, compiled once for the run (and once more
// as UTF-16 for files with a UTF-16LE byte-order mark); a failure shown with
// a caret under the position the engine reports, and a hint.
#pragma once

#include <string>

#include "engine.h"
#include "search.h"
#include "settings.h"

namespace trawl_cli {

// Plain hexadecimal digits ("1b 5b", "de ad OR be ef") as the engine's
// byte terms ("1b5bh", "deadh OR beefh"): operators and parentheses stay,
// the digits between them join into one term. False with *error on a
// token that is not hexadecimal.
bool TranslateHex(const std::string& expression, std::string* translated, std::string* error);

// False with the whole message for standard error in *message.
bool CompileExpressions(const Engine& engine, const Settings& settings, Expressions* out, std::string* message);
void FreeExpressions(const Engine& engine, Expressions* expressions);

}  // namespace trawl_cli
