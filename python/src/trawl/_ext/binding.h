// What the parts of the binding share: results as plain records, failures as
// values turned into the package's exceptions only with the GIL, and the
// compiled expression.
#pragma once

#include <pybind11/pybind11.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "trawl_search.h"

namespace trawl_python {

namespace py = pybind11;

// What went wrong in one call, kept as values so that a tree search can hand
// it out later from another thread.
struct Failure {
    int32_t code = TRAWL_OK;
    int64_t position = -1;
    std::string message;
    std::string path;  // the file or archive the failure is about ("" for an expression)
};

Failure FailureOf(const trawl_error& error, std::string path);

// One search's outcome. Hits are kept as the engine's records and become
// Python objects only when asked for.
struct Result {
    std::string path;  // what was searched; "" for a buffer
    bool value = false;
    uint64_t bytes = 0;
    uint64_t hitCount = 0;
    std::vector<trawl_hit> hits;
    std::vector<uint8_t> found;
    bool failed = false;
    Failure failure;
};

// Fills `result` from a successful search: the engine's result record and
// up to `maxHits` of the hits at `hits` (the count stays exact).
void FillResult(Result* result, const trawl_result& engineResult, const trawl_hit* hits, uint64_t hitCount,
                uint64_t maxHits);

// A path's bytes as Python's str for it (undecodable bytes escaped as
// os.fsdecode escapes them).
py::object FileSystemText(const std::string& path);

// The package's exception for `failure` (trawl._errors.make_error picks the
// class by the code); Raise sets it as the pending exception and throws.
py::object ErrorObject(const Failure& failure);
[[noreturn]] void Raise(const Failure& failure);

uint32_t ModeOf(bool valueOnly);

struct ExpressionDeleter {
    void operator()(trawl_expression* expression) const { trawl_expression_free(expression); }
};

// A compiled expression: immutable, shared by every thread that searches
// with it.
class Expression {
public:
    // Compiles without the GIL; raises the package's ExpressionError.
    Expression(std::string text, uint32_t flags, std::string delimiters, bool hasDelimiters);

    const std::string& text() const { return text_; }
    uint32_t flags() const { return flags_; }
    uint32_t items() const { return trawl_expression_items(compiled_.get()); }
    const trawl_expression* compiled() const { return compiled_.get(); }

    Result SearchBytes(const py::buffer& data, bool valueOnly) const;
    Result SearchFile(const std::string& path, bool valueOnly) const;
    Result SearchDescriptor(intptr_t descriptor, bool valueOnly) const;
    Result SearchMember(const std::string& archive, const std::string& member, bool valueOnly) const;
    // Searches every path in turn on this thread, without the GIL; a file's
    // failure is its result's, not an exception.
    std::vector<Result> SearchFiles(const std::vector<std::string>& paths, bool valueOnly, uint64_t maxHits) const;

private:
    std::string text_;
    uint32_t flags_;
    std::unique_ptr<trawl_expression, ExpressionDeleter> compiled_;
};

void RegisterResult(py::module_& module);
void RegisterExpression(py::module_& module);
void RegisterTree(py::module_& module);
void RegisterRecords(py::module_& module);

}  // namespace trawl_python
