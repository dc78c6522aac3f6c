// The extension module trawl._trawl: the binding of the search API. The
// package's Python modules build its public surface on it.
#include <pybind11/pybind11.h>

#include <string>

#include "binding.h"

// Runs once, at the first import. An exception thrown by any registration makes the import itself
// fail.
PYBIND11_MODULE(_trawl, module) {
    namespace py = pybind11;
    module.doc() = "The search API of the Trawl engine (use the trawl package, not this module).";
    // Result goes first because pybind11 writes a function's signature text when it is defined: a
    // type not registered by then appears under its C++ name in the docstrings.
    trawl_python::RegisterResult(module);
    trawl_python::RegisterExpression(module);
    trawl_python::RegisterTree(module);
    trawl_python::RegisterRecords(module);

#ifdef TRAWL_ENGINE_DIRECTORY
    module.attr("ENGINE_DIRECTORY") = TRAWL_ENGINE_DIRECTORY;
#else
    // None keeps the attribute present in every build, so Python code can test its value without
    // catching AttributeError.
    module.attr("ENGINE_DIRECTORY") = py::none();
#endif
    module.def("version", [] { return std::string(trawl_version()); });
    module.def("code_name", [](int32_t code) { return std::string(trawl_code_name(code)); });

    // Taken from the engine's own constants, so the Python values cannot drift from them.
    module.attr("CASE_SENSITIVE") = TRAWL_CASE_SENSITIVE;
    module.attr("WHOLE_WORDS") = TRAWL_WHOLE_WORDS;
    module.attr("OEM_TEXT") = TRAWL_OEM_TEXT;
    module.attr("UTF16_TEXT") = TRAWL_UTF16_TEXT;
    module.attr("BYTE_TERMS") = TRAWL_BYTE_TERMS;
    module.attr("NO_PASSWORD_PROMPT") = TRAWL_NO_PASSWORD_PROMPT;
    module.attr("UTF8_TEXT") = TRAWL_UTF8_TEXT;
    module.attr("PHRASES") = TRAWL_PHRASES;
    module.attr("FIXED_STRINGS") = TRAWL_FIXED_STRINGS;
    module.attr("UTF16_BOM") = TRAWL_UTF16_BOM;
}
