// The binding of the search API (trawl_search.h) for Python: compiled
// expressions shared by every thread, a scanner per Python thread, results as
// plain objects. The GIL is released for every engine call, so Python threads
// search in parallel.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "trawl_search.h"

namespace py = pybind11;

namespace {

// What went wrong in one call, kept as values so that a tree search can hand
// it out later, and turned into the package's exception only with the GIL.
struct Failure {
    int32_t code = TRAWL_OK;
    int64_t position = -1;
    std::string message;
    std::string path;  // the file or archive the failure is about ("" for an expression)
};

Failure FailureOf(const trawl_error& error, std::string path) {
    return Failure{error.code, error.position, error.message, std::move(path)};
}

// An attribute of a module of the package, held for the life of the process:
// never released, since a static py::object would be released after the
// interpreter ended.
py::handle LeakedAttribute(const char* module, const char* name) {
    return py::object(py::module_::import(module).attr(name)).release();
}

// A path's bytes as Python's str for it (undecodable bytes escaped as
// os.fsdecode escapes them).
py::object FileSystemText(const std::string& path) {
    return py::reinterpret_steal<py::object>(
        PyUnicode_DecodeFSDefaultAndSize(path.data(), static_cast<py::ssize_t>(path.size())));
}

// The package's exception for `failure`, built by trawl._errors.make_error,
// which picks the class by the code.
py::object ErrorObject(const Failure& failure) {
    static const py::handle make = LeakedAttribute("trawl._errors", "make_error");
    return make(failure.code, trawl_code_name(failure.code), failure.message, failure.position,
                failure.path.empty() ? py::object(py::none()) : FileSystemText(failure.path));
}

[[noreturn]] void Raise(const Failure& failure) {
    py::object error = ErrorObject(failure);
    PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(error.ptr())), error.ptr());
    throw py::error_already_set();
}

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

struct ExpressionDeleter {
    void operator()(trawl_expression* expression) const { trawl_expression_free(expression); }
};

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

// Runs one engine call on the thread's scanner and fills `result` from it;
// the caller has released the GIL. `call` gets the scanner, the result record
// and the error. At most `maxHits` hits are kept (the count stays exact).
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
    result->value = engineResult.value != 0;
    result->bytes = engineResult.bytes_searched;
    result->hitCount = engineResult.hit_count;
    result->found.assign(engineResult.found, engineResult.found + engineResult.item_count);
    uint64_t count = 0;
    const trawl_hit* hits = trawl_scanner_hits(scanner, &count);
    if (count > maxHits) count = maxHits;
    result->hits.assign(hits, hits + count);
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

uint32_t ModeOf(bool valueOnly) { return valueOnly ? TRAWL_SEARCH_VALUE_ONLY : TRAWL_SEARCH_ALL_HITS; }

// A compiled expression: immutable, shared by every thread that searches
// with it.
class Expression {
public:
    Expression(std::string text, uint32_t flags, std::string delimiters, bool hasDelimiters)
        : text_(std::move(text)), flags_(flags) {
        trawl_options options{};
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

    const std::string& text() const { return text_; }
    uint32_t flags() const { return flags_; }
    uint32_t items() const { return trawl_expression_items(compiled_.get()); }

    Result SearchBytes(const py::buffer& data, bool valueOnly) const {
        // The buffer stays exported (and so unmovable and unresizable) while
        // `view` lives, so the engine may read it without the GIL.
        py::buffer_info view = data.request();
        if (!IsContiguous(view)) throw py::value_error("search_bytes needs a contiguous buffer");
        const size_t size = static_cast<size_t>(view.size) * static_cast<size_t>(view.itemsize);
        return SearchOrRaise(std::string(), [&](trawl_scanner* scanner, trawl_result* out, trawl_error* error) {
            return trawl_search_buffer(scanner, compiled_.get(), view.ptr, size, ModeOf(valueOnly), nullptr,
                                       nullptr, out, error);
        });
    }

    Result SearchFile(const std::string& path, bool valueOnly) const {
        return SearchOrRaise(path, [&](trawl_scanner* scanner, trawl_result* out, trawl_error* error) {
            return trawl_search_file(scanner, compiled_.get(), path.c_str(), ModeOf(valueOnly), nullptr, nullptr,
                                     out, error);
        });
    }

    Result SearchDescriptor(intptr_t descriptor, bool valueOnly) const {
        return SearchOrRaise(std::string(), [&](trawl_scanner* scanner, trawl_result* out, trawl_error* error) {
            return trawl_search_descriptor(scanner, compiled_.get(), descriptor, ModeOf(valueOnly), nullptr,
                                           nullptr, out, error);
        });
    }

    Result SearchMember(const std::string& archive, const std::string& member, bool valueOnly) const {
        return SearchOrRaise(archive + "::" + member,
                             [&](trawl_scanner* scanner, trawl_result* out, trawl_error* error) {
                                 return trawl_search_member(scanner, compiled_.get(), archive.c_str(),
                                                            member.c_str(), ModeOf(valueOnly), nullptr, nullptr,
                                                            out, error);
                             });
    }

    // Searches every path of a list in turn, on this thread, without the GIL;
    // a file's failure is its result's, not an exception.
    std::vector<Result> SearchFiles(const std::vector<std::string>& paths, bool valueOnly, uint64_t maxHits) const {
        std::vector<Result> results(paths.size());
        py::gil_scoped_release release;
        for (size_t i = 0; i < paths.size(); ++i) {
            results[i].path = paths[i];
            SearchReleased(&results[i], maxHits, [&](trawl_scanner* scanner, trawl_result* out, trawl_error* error) {
                return trawl_search_file(scanner, compiled_.get(), paths[i].c_str(), ModeOf(valueOnly), nullptr,
                                         nullptr, out, error);
            });
        }
        return results;
    }

private:
    static bool IsContiguous(const py::buffer_info& view) {
        py::ssize_t expected = view.itemsize;
        for (py::ssize_t axis = view.ndim - 1; axis >= 0; --axis) {
            if (view.shape[axis] > 1 && view.strides[axis] != expected) return false;
            expected *= view.shape[axis];
        }
        return true;
    }

    std::string text_;
    uint32_t flags_;
    std::unique_ptr<trawl_expression, ExpressionDeleter> compiled_;
};

py::object HitObject(const trawl_hit& hit) {
    static const py::handle hitClass = LeakedAttribute("trawl._results", "Hit");
    return hitClass(hit.offset, hit.length, hit.item);
}

}  // namespace

PYBIND11_MODULE(_trawl, module) {
    module.doc() = "The search API of the Trawl engine (use the trawl package, not this module).";

    py::class_<Result>(module, "Result")
        .def_property_readonly("path", [](const Result& r) -> py::object {
            if (r.path.empty()) return py::none();
            return FileSystemText(r.path);
        })
        .def_property_readonly("value", [](const Result& r) { return r.value; })
        .def_property_readonly("bytes_searched", [](const Result& r) { return r.bytes; })
        .def_property_readonly("hit_count", [](const Result& r) { return r.hitCount; })
        .def_property_readonly("hits", [](const Result& r) {
            py::list hits(r.hits.size());
            for (size_t i = 0; i < r.hits.size(); ++i) hits[i] = HitObject(r.hits[i]);
            return hits;
        })
        .def_property_readonly("found", [](const Result& r) {
            py::tuple found(r.found.size());
            for (size_t i = 0; i < r.found.size(); ++i) found[i] = py::bool_(r.found[i] != 0);
            return found;
        })
        .def_property_readonly("error", [](const Result& r) -> py::object {
            if (!r.failed) return py::none();
            return ErrorObject(r.failure);
        });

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

#ifdef TRAWL_ENGINE_DIRECTORY
    module.attr("ENGINE_DIRECTORY") = TRAWL_ENGINE_DIRECTORY;
#else
    module.attr("ENGINE_DIRECTORY") = py::none();
#endif
    module.def("version", [] { return std::string(trawl_version()); });
    module.def("code_name", [](int32_t code) { return std::string(trawl_code_name(code)); });

    module.attr("CASE_SENSITIVE") = TRAWL_CASE_SENSITIVE;
    module.attr("WHOLE_WORDS") = TRAWL_WHOLE_WORDS;
    module.attr("OEM_TEXT") = TRAWL_OEM_TEXT;
    module.attr("UTF16_TEXT") = TRAWL_UTF16_TEXT;
    module.attr("BYTE_TERMS") = TRAWL_BYTE_TERMS;
    module.attr("NO_PASSWORD_PROMPT") = TRAWL_NO_PASSWORD_PROMPT;
    module.attr("UTF8_TEXT") = TRAWL_UTF8_TEXT;
}
