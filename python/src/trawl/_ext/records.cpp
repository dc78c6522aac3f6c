// A distributed search's per-file records made from a shard's columns
// (trawl.dask._Records) in one pass of C: on the client, where every
// satisfying file of the search becomes a dict, this is what the caller
// waits for once the last shard is done. Made in Python, the kernel tree's
// 10,820 records of four copies took 17 to 20 ms.
#include <cstring>

#include "binding.h"

namespace trawl_python {
namespace {

// A column of unsigned 64-bit integers (an array.array("Q")), read in place.
class Column {
public:
    Column(const py::buffer& column, const char* name) : info_(column.request()) {
        if (info_.ndim != 1 || info_.itemsize != sizeof(uint64_t) ||
            (info_.format != "Q" && info_.format != "L" && info_.format != "K"))
            throw py::value_error(std::string(name) + " must be an array of unsigned 64-bit integers");
    }

    size_t size() const { return static_cast<size_t>(info_.shape[0]); }
    uint64_t operator[](size_t index) const {
        uint64_t value;
        std::memcpy(&value, static_cast<const char*>(info_.ptr) + index * info_.strides[0], sizeof value);
        return value;
    }

private:
    py::buffer_info info_;
};

// The keys of a record, interned once and kept for the life of the process
// (never released: a static py::object would be released after the
// interpreter ended).
struct RecordKeys {
    PyObject* path = PyUnicode_InternFromString("path");
    PyObject* value = PyUnicode_InternFromString("value");
    PyObject* hitCount = PyUnicode_InternFromString("hit_count");
    PyObject* firstHits = PyUnicode_InternFromString("first_hits");
    PyObject* bytesSearched = PyUnicode_InternFromString("bytes_searched");
    PyObject* error = PyUnicode_InternFromString("error");
};

py::object Steal(PyObject* object) {
    if (object == nullptr) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(object);
}

// Hits [start, end) of `hits` (offset, length, item triples) as a tuple of
// tuples. A tuple of integers, or of such tuples, can be in no reference
// cycle, so each is left out of the cyclic collector's passes from the start
// (as the collector itself would leave it out after its first pass over
// it), and so then is the record that holds it: the records add nothing to
// the collector's work, however many of them the client holds.
py::object HitTuple(const Column& hits, size_t start, size_t end) {
    py::object tuple = Steal(PyTuple_New(static_cast<Py_ssize_t>((end - start) / 3)));
    for (size_t index = start; index < end; index += 3) {
        py::object hit = Steal(PyTuple_New(3));
        for (size_t field = 0; field < 3; ++field)
            PyTuple_SET_ITEM(hit.ptr(), static_cast<Py_ssize_t>(field),
                             Steal(PyLong_FromUnsignedLongLong(hits[index + field])).release().ptr());
        PyObject_GC_UnTrack(hit.ptr());
        PyTuple_SET_ITEM(tuple.ptr(), static_cast<Py_ssize_t>((index - start) / 3), hit.release().ptr());
    }
    if (PyObject_GC_IsTracked(tuple.ptr())) PyObject_GC_UnTrack(tuple.ptr());
    return tuple;
}

void Set(const py::object& record, PyObject* key, PyObject* value) {
    if (PyDict_SetItem(record.ptr(), key, value) != 0) throw py::error_already_set();
}

// The records of trawl.dask.record, in order: record i's hits are
// hits[hit_ends[i - 1]:hit_ends[i]] (from 0 for the first), its error
// errors.get(i). Columns that do not fit together raise ValueError.
py::list Records(const py::list& paths, const py::bytes& values, const py::buffer& hitCountColumn,
                 const py::buffer& hitEndColumn, const py::buffer& hitColumn, const py::buffer& bytesColumn,
                 const py::dict& errors) {
    static const RecordKeys* keys = new RecordKeys();
    const Column hitCounts(hitCountColumn, "hit_counts"), hitEnds(hitEndColumn, "hit_ends"),
        hits(hitColumn, "hits"), bytesSearched(bytesColumn, "bytes_searched");
    const size_t count = paths.size();
    const char* valueBytes = PyBytes_AS_STRING(values.ptr());
    if (static_cast<size_t>(PyBytes_GET_SIZE(values.ptr())) != count || hitCounts.size() != count ||
        hitEnds.size() != count || bytesSearched.size() != count || hits.size() % 3 != 0)
        throw py::value_error("a shard's columns differ in length");
    py::list records(count);
    size_t start = 0;
    for (size_t index = 0; index < count; ++index) {
        const uint64_t end = hitEnds[index];
        if (end < start || end > hits.size() || (end - start) % 3 != 0)
            throw py::value_error("a shard's hit ends do not fit its hits");
        py::object record = Steal(PyDict_New());
        Set(record, keys->path, PyList_GET_ITEM(paths.ptr(), static_cast<Py_ssize_t>(index)));
        Set(record, keys->value, valueBytes[index] != 0 ? Py_True : Py_False);
        Set(record, keys->hitCount, Steal(PyLong_FromUnsignedLongLong(hitCounts[index])).ptr());
        Set(record, keys->firstHits, HitTuple(hits, start, static_cast<size_t>(end)).ptr());
        Set(record, keys->bytesSearched, Steal(PyLong_FromUnsignedLongLong(bytesSearched[index])).ptr());
        PyObject* error = nullptr;
        if (PyDict_GET_SIZE(errors.ptr()) != 0) {
            error = PyDict_GetItemWithError(errors.ptr(), Steal(PyLong_FromSize_t(index)).ptr());
            if (error == nullptr && PyErr_Occurred()) throw py::error_already_set();
        }
        Set(record, keys->error, error != nullptr ? error : Py_None);
        PyList_SET_ITEM(records.ptr(), static_cast<Py_ssize_t>(index), record.release().ptr());
        start = static_cast<size_t>(end);
    }
    return records;
}

}  // namespace

void RegisterRecords(py::module_& module) {
    module.def("records", &Records, py::arg("paths"), py::arg("values"), py::arg("hit_counts"),
               py::arg("hit_ends"), py::arg("hits"), py::arg("bytes_searched"), py::arg("errors"));
}

}  // namespace trawl_python
