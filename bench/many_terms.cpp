// Compile and search time of an expression of N ORed terms (t0 OR t1 OR ...)
// over a 21-byte buffer through the search API: binding the evaluation's
// operands to their items must stay linear in N.
//
//   g++ -O2 -std=c++17 -Iinclude bench/many_terms.cpp -Lbuild/native-release/bin -ltrawl \
//       -Wl,-rpath,build/native-release/bin -o build/many_terms
//   build/many_terms 32000 64000 1000000
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "trawl_search.h"

namespace {

double Seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

void Measure(long terms) {
    std::string expression;
    for (long i = 0; i < terms; ++i) {
        if (i > 0) expression += " OR ";
        expression += "t" + std::to_string(i);
    }
    const auto start = std::chrono::steady_clock::now();
    trawl_expression* compiled = nullptr;
    trawl_error error{};
    if (trawl_compile(expression.c_str(), nullptr, &compiled, &error) != TRAWL_OK) {
        std::printf("%8ld terms: %s (%s)\n", terms, trawl_code_name(error.code), error.message);
        return;
    }
    const double compileSeconds = Seconds(start);
    trawl_scanner* scanner = trawl_scanner_new();
    const char text[] = "some text without t-1";
    trawl_result result{};
    const auto searchStart = std::chrono::steady_clock::now();
    const int32_t code = trawl_search_buffer(scanner, compiled, text, sizeof text - 1, TRAWL_SEARCH_ALL_HITS, nullptr,
                                             nullptr, &result, &error);
    std::printf("%8ld terms: compile %.3f s, search %.3f s (%s, value %d)\n", terms, compileSeconds,
                Seconds(searchStart), trawl_code_name(code), result.value);
    trawl_scanner_free(scanner);
    trawl_expression_free(compiled);
}

}  // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) Measure(std::strtol(argv[i], nullptr, 10));
    return 0;
}
