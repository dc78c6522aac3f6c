// Compiled expressions and the searches of one text each: a buffer, a file,
// a descriptor, a member, a list of files. The GIL is released for every
// engine call, so Python threads search in parallel.
#include <pybind11/stl.h>

#include <cstdio>

#include "binding.h"

namespace trawl_python {
namespace {

// The scanner of the calling thread, made at its first search and freed when
// the thread ends: a scanner belongs to one thread at a time.
trawl_scanner* ThreadScanner() {
    struct Owned {
        trawl_scanner* scanner = trawl_scanner_new();
        ~Owned() { trawl_scanner_free(scanner); }
    };
    thread_local Owned owned;
    return owned.scanner;
}

// Runs one engine call on the thread's scanner and fills `result` from it;
// the caller has released the GIL. `call` gets the scanner, the result record
// and the error.
template <typename Call>
void SearchReleased(Result* result, uint64_t maxHits, Call call) {
    trawl_result engineResult{};
    trawl_error error{};
    trawl_scanner* scanner = ThreadScanner();
    int32_t code = TRAWL_ERR_NO_MEMORY;
    if (scanner == nullptr)
        std::snprintf(error.message, sizeof error.message, "%s", "out of memory");
    else
        code = call(scanner, &engineResult, &error);
    if (code != TRAWL_OK) {
        error.code = code;
        result->failed = true;
        result->failure = FailureOf(error, result->path);
        return;
    }
    uint64_t count = 0;
    const trawl_hit* hits = trawl_scanner_hits(scanner, &count);
    FillResult(result, engineResult, hits, count, maxHits);
}

// One search with the GIL released for the engine's time; a failure raises.
template <typename Call>
Result SearchOrRaise(std::string path, Call call) {
    Result result;
    result.path = std::move(path);
    {
        py::gil_scoped_release release;
        SearchReleased(&result, UINT64_MAX, call);
    }
    if (result.failed) Raise(result.failure);
    return result;
}

bool IsContiguous(const py::buffer_info& view) {
    py::ssize_t expected = view.itemsize;
    for (py::ssize_t axis = view.ndim - 1; axis >= 0; --axis) {
        if (view.shape[axis] > 1 && view.strides[axis] != expected) return false;
        expected *= view.shape[axis];
    }
    return true;
}

}  // namespace

Expression::Expression(std::string text, uint32_t flags, std::string delimiters, bool hasDelimiters)
    : text_(std::move(text)), flags_(flags) {
    trawl_options options{};
    options.size = sizeof options;
    options.flags = flags;
    options.delimiters = hasDelimiters ? delimiters.c_str() : nullptr;
    trawl_expression* compiled = nullptr;
    trawl_error error{};
    int32_t code;
    {
        py::gil_scoped_release release;
        code = trawl_compile(text_.c_str(), &options, &compiled, &error);
    }
    if (code != TRAWL_OK) Raise(FailureOf(error, std::string()));
    compiled_.reset(compiled);
}

Result Expression::SearchBytes(const py::buffer& data, bool valueOnly) const {
    // The buffer stays exported (and so unmovable and unresizable) while
    // `view` lives, so the engine may read it without the GIL.
    py::buffer_info view = data.request();
    if (!IsContiguous(view)) throw py::value_error("search_bytes needs a contiguous buffer");
    const size_t size = static_cast<size_t>(view.size) * static_cast<size_t>(view.itemsize);
    return SearchOrRaise(std::string(), [&](trawl_scanner* scanner, trawl_result* out, trawl_error* error) {
        return trawl_search_buffer(scanner, compiled(), view.ptr, size, ModeOf(valueOnly), nullptr, nullptr, out,
                                   error);
    });
}

Result Expression::SearchFile(const std::string& path, bool valueOnly) const {
    return SearchOrRaise(path, [&](trawl_scanner* scanner, trawl_result* out, trawl_error* error) {
        return trawl_search_file(scanner, compiled(), path.c_str(), ModeOf(valueOnly), nullptr, nullptr, out,
                                 error);
    });
}

Result Expression::SearchDescriptor(intptr_t descriptor, bool valueOnly) const {
    return SearchOrRaise(std::string(), [&](trawl_scanner* scanner, trawl_result* out, trawl_error* error) {
        return trawl_search_descriptor(scanner, compiled(), descriptor, ModeOf(valueOnly), nullptr, nullptr, out,
                                       error);
    });
}

Result Expression::SearchMember(const std::string& archive, const std::string& member, bool valueOnly) const {
    return SearchOrRaise(archive + "::" + member, [&](trawl_scanner* scanner, trawl_result* out,
                                                      trawl_error* error) {
        return trawl_search_member(scanner, compiled(), archive.c_str(), member.c_str(), ModeOf(valueOnly),
                                   nullptr, nullptr, out, error);
    });
}

std::vector<Result> Expression::SearchFiles(const std::vector<std::string>& paths, bool valueOnly,
                                            uint64_t maxHits) const {
    std::vector<Result> results(paths.size());
    py::gil_scoped_release release;
    for (size_t i = 0; i < paths.size(); ++i) {
        results[i].path = paths[i];
        SearchReleased(&results[i], maxHits, [&](trawl_scanner* scanner, trawl_result* out, trawl_error* error) {
            return trawl_search_file(scanner, compiled(), paths[i].c_str(), ModeOf(valueOnly), nullptr, nullptr,
                                     out, error);
        });
    }
    return results;
}

void RegisterExpression(py::module_& module) {
    py::class_<Expression, std::shared_ptr<Expression>>(module, "Expression")
        .def(py::init<std::string, uint32_t, std::string, bool>(), py::arg("text"), py::arg("flags"),
             py::arg("delimiters"), py::arg("has_delimiters"))
        .def_property_readonly("text", [](const Expression& e) { return py::bytes(e.text()); })
        .def_property_readonly("flags", &Expression::flags)
        .def_property_readonly("items", &Expression::items)
        .def("search_bytes", &Expression::SearchBytes, py::arg("data"), py::arg("value_only"))
        .def("search_file", &Expression::SearchFile, py::arg("path"), py::arg("value_only"))
        .def("search_descriptor", &Expression::SearchDescriptor, py::arg("descriptor"), py::arg("value_only"))
        .def("search_member", &Expression::SearchMember, py::arg("archive"), py::arg("member"),
             py::arg("value_only"))
        .def("search_files", &Expression::SearchFiles, py::arg("paths"), py::arg("value_only"),
             py::arg("max_hits"));
}

}  // namespace trawl_python
