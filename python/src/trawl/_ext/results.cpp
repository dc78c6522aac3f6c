// Results and failures as Python sees them.
#include <pybind11/stl.h>

#include "binding.h"

namespace trawl_python {
namespace {

// An attribute of a module of the package, held for the life of the process:
// never released, since a static py::object would be released after the
// interpreter ended.
py::handle LeakedAttribute(const char* module, const char* name) {
    // release() gives up the reference without decrementing it, and that unreturned count is what
    // keeps the object alive.
    return py::object(py::module_::import(module).attr(name)).release();
}

// The class is looked up at the first hit, not at import. If the lookup throws, the static stays
// uninitialised and the next call tries again. Needs the GIL.
py::object HitObject(const trawl_hit& hit) {
    static const py::handle hitClass = LeakedAttribute("trawl._results", "Hit");
    return hitClass(hit.offset, hit.length, hit.item);
}

// A result as plain values, so that it pickles (to a process pool, a Dask
// worker's client).
py::tuple ResultState(const Result& r) {
    // The order of the eleven fields is a contract with ResultFromState, which reads them by
    // index: change both together. The paths go as bytes, since a file name need not be valid
    // UTF-8 and a str would have to decode it.
    py::list hits;
    for (const trawl_hit& hit : r.hits) hits.append(py::make_tuple(hit.offset, hit.length, hit.item));
    return py::make_tuple(py::bytes(r.path), r.value, r.bytes, r.hitCount, hits,
                          py::bytes(reinterpret_cast<const char*>(r.found.data()), r.found.size()), r.failed,
                          r.failure.code, r.failure.position, r.failure.message, py::bytes(r.failure.path));
}

// Rebuilds a Result from the tuple of ResultState. A field of the wrong type makes its cast throw,
// so no half-filled Result is returned.
Result ResultFromState(const py::tuple& state) {
    if (state.size() != 11) throw py::value_error("not the state of a trawl.Result");
    Result r;
    r.path = state[0].cast<std::string>();
    r.value = state[1].cast<bool>();
    r.bytes = state[2].cast<uint64_t>();
    r.hitCount = state[3].cast<uint64_t>();
    for (const py::handle hit : state[4].cast<py::list>()) {
        const py::tuple fields = py::reinterpret_borrow<py::tuple>(hit);
        r.hits.push_back(trawl_hit{fields[0].cast<uint64_t>(), fields[1].cast<uint64_t>(), fields[2].cast<uint32_t>()});
    }
    // The bytes are copied by their length, so flags that are zero do not cut the string short.
    const std::string found = state[5].cast<std::string>();
    r.found.assign(found.begin(), found.end());
    r.failed = state[6].cast<bool>();
    r.failure = Failure{state[7].cast<int32_t>(), state[8].cast<int64_t>(), state[9].cast<std::string>(),
                        state[10].cast<std::string>()};
    return r;
}

}  // namespace

// An empty path stands for a failure tied to no file, such as that of a whole walk; ErrorObject
// turns it into None.
Failure FailureOf(const trawl_error& error, std::string path) {
    return Failure{error.code, error.position, error.message, std::move(path)};
}

// Copies the engine's outcome into `result`, leaving its path and failure fields to the caller.
void FillResult(Result* result, const trawl_result& engineResult, const trawl_hit* hits, uint64_t hitCount,
                uint64_t maxHits) {
    result->value = engineResult.value != 0;
    result->bytes = engineResult.bytes_searched;
    result->hitCount = engineResult.hit_count;
    // Without per-item flags `found` stays as it was, which for a new Result gives Python an empty
    // tuple.
    if (engineResult.found != nullptr)
        result->found.assign(engineResult.found, engineResult.found + engineResult.item_count);
    // At most maxHits hits are kept: with hitCount 5 and maxHits 3, the first three are copied,
    // while result->hitCount still holds the engine's count.
    if (hits != nullptr) result->hits.assign(hits, hits + (hitCount < maxHits ? hitCount : maxHits));
}

// Decodes as Python does for file names: on POSIX an undecodable byte such as 0xFF becomes the
// surrogate U+DCFF, and os.fsencode restores it.
py::object FileSystemText(const std::string& path) {
    return py::reinterpret_steal<py::object>(
        PyUnicode_DecodeFSDefaultAndSize(path.data(), static_cast<py::ssize_t>(path.size())));
}

// Makes the exception without raising it, so that Raise can throw it and Result.error can hand it
// over as a value.
py::object ErrorObject(const Failure& failure) {
    static const py::handle make = LeakedAttribute("trawl._errors", "make_error");
    return make(failure.code, trawl_code_name(failure.code), failure.message, failure.position,
                failure.path.empty() ? py::object(py::none()) : FileSystemText(failure.path));
}

// Does not return. The exception is set as Python's current one first, because error_already_set
// takes its content from there. The caller must hold the GIL.
void Raise(const Failure& failure) {
    py::object error = ErrorObject(failure);
    PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(error.ptr())), error.ptr());
    throw py::error_already_set();
}

uint32_t ModeOf(bool valueOnly) { return valueOnly ? TRAWL_SEARCH_VALUE_ONLY : TRAWL_SEARCH_ALL_HITS; }

void RegisterResult(py::module_& module) {
    py::class_<Result>(module, "Result")
        .def_property_readonly("path", [](const Result& r) -> py::object {
            if (r.path.empty()) return py::none();
            return FileSystemText(r.path);
        })
        .def_property_readonly("value", [](const Result& r) { return r.value; })
        .def_property_readonly("bytes_searched", [](const Result& r) { return r.bytes; })
        .def_property_readonly("hit_count", [](const Result& r) { return r.hitCount; })
        .def_property_readonly("hits", [](const Result& r) {
            // Built anew at each read, so a caller that loops over the hits should keep the list;
            // changing it leaves the Result untouched.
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
            // A failed file does not raise here: one unreadable file need not end a search of
            // many.
            if (!r.failed) return py::none();
            return ErrorObject(r.failure);
        })
        .def(py::pickle(&ResultState, &ResultFromState))
        .def("__repr__", [](const Result& r) {
            std::string shown = r.path.empty() ? std::string("<buffer>") : r.path;
            if (r.failed) return "<trawl.Result " + shown + ": " + r.failure.message + ">";
            return "<trawl.Result " + shown + " value=" + (r.value ? "True" : "False") +
                   " hits=" + std::to_string(r.hitCount) + " bytes=" + std::to_string(r.bytes) + ">";
        });
}

}  // namespace trawl_python
