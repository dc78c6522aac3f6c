/*
 * Turns the expressions of a run into compiled engine expressions and words the messages that go
 * with them. CompileExpressions sends them one by one through CompileOne, which rewrites --hex
 * input with TranslateHex, derives the option bits with FlagsFor and calls the engine; on failure
 * it adds a caret and a hint to the engine's message. ForEachWord is the word splitter behind both
 * the smart-case test and the note about operators inside words. The compiled pointers collected
 * in Expressions stay valid until FreeExpressions hands them back to the engine.
 */
#include "expression.h"

#include <vector>

namespace trawl_cli {
namespace {

// Takes the word by value because it is upper-cased in place. The folding covers a to z and
// ignores the locale, so "und" matches UND on any system.
bool IsOperatorWord(std::string word) {
    for (char& c : word)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    static const char* const kOperators[] = {"AND", "UND", "+", "OR", "ODER", "|", "NOT", "NICHT", "-"};
    for (const char* op : kOperators)
        if (word == op) return true;
    return false;
}

bool IsHexDigits(const std::string& word) {
    for (char c : word)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
    // The loop finds nothing wrong with an empty word, so emptiness is refused here.
    return !word.empty();
}

// Returns null for a code that has no advice, and CompileOne then leaves the hint line out. A bad
// binary digit gets different advice under --hex, where the user typed plain digits and the
// prefixes of -x terms do not apply.
const char* Hint(int32_t code, const Settings& settings) {
    switch (code) {
        case TRAWL_ERR_BAD_BINARY:
            return settings.hex ? "--hex takes the digits 0-9 and a-f"
                                : "in -x terms a leading or trailing b means binary digits: -x 1b is the bit pattern 1, "
                                  "and -x 6b, -x $1b and -x 0x6b are refused; write the byte 1B as 1bh, or use --hex 1b";
        case TRAWL_ERR_BAD_HEX:
            return "-x terms are hexadecimal (plain, with $ or 0x in front or h behind) or binary (b in front or "
                   "behind); --hex takes plain hexadecimal digits";
        case TRAWL_ERR_OPEN_QUOTE: return "close it with another \"; write \"\"\" for a \" to search for";
        case TRAWL_ERR_OPEN_PAREN: return "add the ) that closes it";
        case TRAWL_ERR_CLOSE_PAREN: return "remove it, or add the ( it closes";
        case TRAWL_ERR_SYNTAX:
        case TRAWL_ERR_EXPRESSION:
            return "AND, OR and NOT (also and, or, not, UND, ODER, NICHT, +, | and -) each need a term beside them; "
                   "to search for such a word, quote it: '\"terms and conditions\"'";
        case TRAWL_ERR_ENCODING:
            return "the code page searched has no byte for this character: --utf16 searches UTF-16 text, "
                   "--utf8 UTF-8 text";
        default: return nullptr;
    }
}

// The expression and a caret under byte `position` of it.
std::string Caret(const std::string& expression, int64_t position) {
    // The caret line starts with the same two spaces as the line above it, so the columns agree.
    std::string text = "  " + expression + "\n  ";
    const size_t column = text::CodePointsBefore(expression, static_cast<size_t>(position));
    size_t seen = 0;
    for (size_t i = 0; i < expression.size() && seen < column; ++i) {
        // A UTF-8 continuation byte (10xxxxxx) takes no column of its own: for "é", C3 A9, the C3
        // adds one space and the A9 is skipped.
        if ((static_cast<unsigned char>(expression[i]) & 0xC0) == 0x80) continue;
        // A tab is repeated as a tab, so both lines jump to the same tab stop whatever its width.
        text += expression[i] == '\t' ? '\t' : ' ';
        ++seen;
    }
    return text + "^\n";
}

// The range runs from tab (9) to carriage return (13), with line feed, vertical tab and form feed
// between.
bool IsBlank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// The text's words: runs outside quoted stretches between white space and
// parentheses, as the engine's reading splits them (""" opens nothing).
template <typename Visit>
void ForEachWord(const std::string& text, Visit visit) {
    size_t at = 0;
    while (at < text.size()) {
        if (IsBlank(text[at]) || text[at] == '(' || text[at] == ')') {
            ++at;
            continue;
        }
        // The character here is neither blank nor parenthesis, so the inner loop moves at least
        // one byte on and the word is not empty. A quote inside does not end a word: a"b c"d is
        // one word of 7 bytes with holdsQuote set. An unclosed quote runs to the end of the text.
        const size_t start = at;
        bool quoted = false, holdsQuote = false;
        while (at < text.size() && (quoted || !(IsBlank(text[at]) || text[at] == '(' || text[at] == ')'))) {
            if (text[at] == '"') {
                holdsQuote = true;
                // Three quotes are stepped over as a unit with `quoted` unchanged. Toggled singly
                // they would leave it flipped, and the blanks and parentheses after them would be
                // taken for part of the word.
                if (text.compare(at, 3, "\"\"\"") == 0) {
                    at += 3;
                    continue;
                }
                quoted = !quoted;
            }
            ++at;
        }
        visit(start, at - start, holdsQuote);
    }
}

uint32_t FlagsFor(const Settings& settings, const std::string& expression) {
    uint32_t flags = 0;
    // With -F the operator words are text like any other.
    if (settings.caseSensitive || (settings.smartCase && HasUpperCase(expression, settings.fixedStrings)))
        flags |= TRAWL_CASE_SENSITIVE;
    // One of these two bits is set in every case: the text is either literal or read with
    // operators and phrases.
    flags |= settings.fixedStrings ? TRAWL_FIXED_STRINGS : TRAWL_PHRASES;
    if (settings.wholeWords) flags |= TRAWL_WHOLE_WORDS;
    if (settings.noPasswordPrompt) flags |= TRAWL_NO_PASSWORD_PROMPT;
    switch (settings.text) {
#if defined(_WIN32)
        case TextMode::Default: flags |= TRAWL_UTF16_BOM; break;  // the ANSI code page, Windows-1252
#else
        case TextMode::Default: flags |= TRAWL_UTF8_TEXT | TRAWL_UTF16_BOM; break;  // what the terminal types
#endif
        case TextMode::Utf8: flags |= TRAWL_UTF8_TEXT; break;
        // No bit stands for the ANSI code page, and EncodingFor falls through to the same answer.
        case TextMode::Ansi: break;
        case TextMode::Oem: flags |= TRAWL_OEM_TEXT; break;
        case TextMode::Utf16: flags |= TRAWL_UTF16_TEXT; break;
        case TextMode::Bytes: flags |= TRAWL_BYTE_TERMS; break;
    }
    return flags;
}

// Reads back from the bits the encoding in which bytes are shown. TRAWL_UTF16_BOM is not looked
// at, because it depends on the mark of a single file and not on the run. Byte terms name no text
// encoding; their hits are shown as UTF-8.
text::Encoding EncodingFor(uint32_t flags) {
    if ((flags & TRAWL_BYTE_TERMS) != 0) return text::Encoding::Utf8;
    if ((flags & TRAWL_UTF16_TEXT) != 0) return text::Encoding::Utf16;
    if ((flags & TRAWL_OEM_TEXT) != 0) return text::Encoding::Oem;
    if ((flags & TRAWL_UTF8_TEXT) != 0) return text::Encoding::Utf8;
    return text::Encoding::Ansi;
}

}  // namespace

// Collects digits until an operator, a parenthesis or the end closes the term. In "de ad OR be ef"
// the digits grow to "dead", OR flushes them as "deadh", and the end flushes "beefh", giving
// "deadh OR beefh". On false, *translated is left untouched.
bool TranslateHex(const std::string& expression, std::string* translated, std::string* error) {
    std::string out, digits;
    // Writes the collected digits as one term ending in h. No space goes at the start or after an
    // opening parenthesis, so "(1b)" becomes "(1bh)".
    auto flush = [&] {
        if (digits.empty()) return;
        if (!out.empty() && out.back() != '(') out += ' ';
        out += digits + "h";
        digits.clear();
    };
    size_t at = 0;
    while (at < expression.size()) {
        const char c = expression[at];
        if (c == ' ' || c == '\t') {
            ++at;
            continue;
        }
        if (c == '(' || c == ')') {
            // A parenthesis ends the term before it even without a blank: "1b(5b)" becomes "1bh
            // (5bh)".
            flush();
            if (c == '(' && !out.empty() && out.back() != '(') out += ' ';
            out += c;
            ++at;
            continue;
        }
        size_t end = expression.find_first_of(" \t()", at);
        if (end == std::string::npos) end = expression.size();
        const std::string word = expression.substr(at, end - at);
        at = end;
        if (IsOperatorWord(word)) {
            flush();
            out += (out.empty() || out.back() == '(' ? "" : " ") + word;
        } else if (IsHexDigits(word)) {
            // Appending without a flush is what joins "1b 5b" into the single term 1b5bh.
            digits += word;
        } else {
            *error = "'" + word + "' is not hexadecimal: --hex takes the digits 0-9 and a-f, spaces between them "
                     "allowed (--hex '1b 5b'), and the operators";
            return false;
        }
    }
    // The last term has no operator behind it to end it; without this call its digits would be
    // dropped.
    flush();
    *translated = out;
    return true;
}

bool HasUpperCase(const std::string& expression, bool operatorsAreText) {
    bool upper = false;
    ForEachWord(expression, [&](size_t start, size_t length, bool holdsQuote) {
        const std::string word = expression.substr(start, length);
        // Skips an operator word typed without quotes, so "foo OR bar" has no upper case while
        // "foo "OR" bar" with its quoted word has.
        if (!operatorsAreText && !holdsQuote && IsOperatorWord(word)) return;
        for (size_t i = 0; i < word.size(); ++i) {
            // Plain char may be signed, and then the byte C3 would be negative and not equal 0xC3
            // below.
            const unsigned char c = static_cast<unsigned char>(word[i]);
            if (c >= 'A' && c <= 'Z') upper = true;
            // U+00C0..U+00DE in UTF-8: C3 80..C3 9E, but C3 97 (the sign).
            if (c == 0xC3 && i + 1 < word.size()) {
                // É is C3 89 and counts as upper case; é is C3 A9, above the range, and does not.
                const unsigned char next = static_cast<unsigned char>(word[i + 1]);
                if (next >= 0x80 && next <= 0x9E && next != 0x97) upper = true;
            }
        }
    });
    return upper;
}

// For e-mail OR fax it yields "e-mail" OR fax, with e-mail in *words. The result is decided by
// whether *words is empty, so the caller passes an empty vector; on false *quoted is not written.
bool QuoteInnerOperators(const std::string& expression, std::vector<std::string>* words, std::string* quoted) {
    std::string out;
    size_t copied = 0;
    ForEachWord(expression, [&](size_t start, size_t length, bool holdsQuote) {
        // A word that already holds a quote is left alone, since a second pair around it would
        // change how the quoting pairs up.
        if (holdsQuote) return;
        bool inner = false;
        // Looks at neither the first nor the last character, so -foo and foo- do not qualify but
        // a+b does. Adding on the left of the comparison avoids an unsigned subtraction.
        for (size_t i = start + 1; i + 1 < start + length; ++i)
            if (expression[i] == '+' || expression[i] == '-' || expression[i] == '|') inner = true;
        if (!inner) return;
        const std::string word = expression.substr(start, length);
        words->push_back(word);
        // `copied` is the end of the text already taken over, so blanks and parentheses between
        // words pass through unchanged.
        out += expression.substr(copied, start - copied) + "\"" + word + "\"";
        copied = start + length;
    });
    if (words->empty()) return false;
    *quoted = out + expression.substr(copied);
    return true;
}

namespace {

// One expression compiled; false with the message for standard error.
bool CompileOne(const Engine& engine, const Settings& settings, const std::string& given, trawl_expression** out,
                uint32_t* flags, std::string* message) {
    std::string expression = given;
    if (settings.hex) {
        std::string problem;
        if (!TranslateHex(given, &expression, &problem)) {
            *message = "trawl: " + problem + "\n";
            return false;
        }
    }
    *flags = FlagsFor(settings, given);
    // The delimiters are borrowed from settings, not copied. Null means none were given, which
    // keeps an empty set chosen by the user distinct from no choice.
    const trawl_options options{sizeof(trawl_options), *flags,
                                settings.haveDelimiters ? settings.delimiters.c_str() : nullptr};
    trawl_error error{};
    if (engine.compile(expression.c_str(), &options, out, &error) == TRAWL_OK) return true;
    *message = "trawl: error in the expression: " + std::string(error.message) + "\n";
    // A negative position means there is no place to point at. The caret goes under the text the
    // engine read, which for --hex is the translation; the next line therefore adds what the user
    // typed.
    if (error.position >= 0) *message += Caret(expression, error.position);
    if (settings.hex) *message += "  (translated from --hex " + given + ")\n";
    if (const char* hint = Hint(error.code, settings)) *message += "trawl: " + std::string(hint) + "\n";
    return false;
}

// Where the engine read a symbol operator inside a word, which the user most
// likely meant as part of it: said once, with the expression that searches
// the words.
std::string InnerOperatorNote(const Engine& engine, const trawl_expression* compiled, const std::string& expression) {
    std::vector<std::string> words;
    std::string quoted;
    // One item: the expression was read as one term, so nothing was split.
    if (engine.expression_items(compiled) < 2 || !QuoteInnerOperators(expression, &words, &quoted)) return "";
    std::string readings;
    for (const std::string& word : words) {
        std::string reading;
        // Spells the operators out: e-mail becomes "e NOT mail". The std::string in the last arm
        // gives the whole chain that type.
        for (char c : word) reading += c == '+' ? " AND " : c == '-' ? " NOT " : c == '|' ? " OR " : std::string(1, c);
        readings += (readings.empty() ? "" : ", ") + word + " reads as " + reading;
    }
    return "trawl: note: " + readings + "; to search for " + (words.size() == 1 ? "the word" : "the words") +
           ", write '" + quoted + "'\n";
}

}  // namespace

// Stops at the first expression that fails. Those compiled before it remain in out->list, so the
// caller has to call FreeExpressions after false as well.
bool CompileExpressions(const Engine& engine, const Settings& settings, Expressions* out, std::string* message,
                        std::string* notes) {
    for (const std::string& expression : settings.expressions) {
        trawl_expression* compiled = nullptr;
        uint32_t flags = 0;
        if (!CompileOne(engine, settings, expression, &compiled, &flags, message)) return false;
        out->list.push_back(compiled);
        trawl_item item{};
        item.size = sizeof item;
        // Pushed together with the pointer, so oneTerm[i] describes list[i]. The item is asked for
        // only when it is the sole one, and a lone term with the prefix '-' does not count.
        out->oneTerm.push_back(engine.expression_items(compiled) == 1 &&
                               engine.expression_item(compiled, 0, &item) == TRAWL_OK && item.prefix != '-');
        out->flags = flags;
        // The bits read here come from settings.text alone, so each pass stores the same encoding,
        // whereas the case bit in flags can vary with the expression under smart case.
        out->encoding = EncodingFor(flags);
        // With -F there are no operators to misread, and under --hex a word such as 1b+5b has
        // already been refused by TranslateHex.
        if (!settings.hex && !settings.fixedStrings) *notes += InnerOperatorNote(engine, compiled, expression);
    }
    return true;
}

// Needs the engine that compiled the expressions. The reset afterwards empties the list, so a
// second call frees nothing.
void FreeExpressions(const Engine& engine, Expressions* expressions) {
    for (trawl_expression* expression : expressions->list) engine.expression_free(expression);
    *expressions = Expressions{};
}

}  // namespace trawl_cli
