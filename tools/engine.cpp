/*
 * Connects the command to the engine library at run time instead of linking against it. LoadEngine
 * loads the library from the executable's directory, and Resolve fills the Engine table with one
 * function pointer per exported name. The table is usable only as a whole: one absent export makes
 * the load fail with a message naming it. Only after that check is the first engine function
 * called, to set the plug-in directory.
 */
#include "engine.h"

#include <cstring>

#include "os.h"

namespace trawl_cli {
namespace {

// Looks up one export and stores it in a function pointer of whatever type the table field has. An
// absent export leaves the field null and gives false.
template <typename Fn>
bool Resolve(void* library, const char* name, Fn& out, std::string* missing) {
    void* address = os::FindSymbol(library, name);
    // Copies the bytes because standard C++ does not guarantee a cast from an object pointer to a
    // function pointer. Fn must therefore be a plain function pointer, of the same size as void*.
    std::memcpy(&out, &address, sizeof out);
    // Keeps only the first absent name; later ones do not replace it.
    if (address == nullptr && missing->empty()) *missing = name;
    return address != nullptr;
}

}  // namespace

// On false, *error holds a message starting with the library's path, and the table may be
// untouched or partly filled, so its pointers must not be called.
bool LoadEngine(Engine* engine, std::string* error) {
    const std::string path = os::ExecutableDirectory() + kEngineLibrary;
    std::string why;
    void* library = os::LoadLibraryAt(path, &why);
    if (library == nullptr) {
        *error = path + ": " + why;
        return false;
    }
    std::string missing;
    // The results are ignored on purpose, as missing collects the failure. If trawl_pool_new and
    // trawl_walk_new were both absent, the message would name trawl_pool_new, the earlier one
    // here. A new table field needs its own line in this list.
    Resolve(library, "trawl_version", engine->version, &missing);
    Resolve(library, "trawl_code_name", engine->code_name, &missing);
    Resolve(library, "trawl_compile", engine->compile, &missing);
    Resolve(library, "trawl_expression_free", engine->expression_free, &missing);
    Resolve(library, "trawl_expression_items", engine->expression_items, &missing);
    Resolve(library, "trawl_expression_item", engine->expression_item, &missing);
    Resolve(library, "trawl_scanner_new", engine->scanner_new, &missing);
    Resolve(library, "trawl_scanner_free", engine->scanner_free, &missing);
    Resolve(library, "trawl_search_buffer", engine->search_buffer, &missing);
    Resolve(library, "trawl_search_file", engine->search_file, &missing);
    Resolve(library, "trawl_search_descriptor", engine->search_descriptor, &missing);
    Resolve(library, "trawl_scanner_hits", engine->scanner_hits, &missing);
    Resolve(library, "trawl_list_members", engine->list_members, &missing);
    Resolve(library, "trawl_members_count", engine->members_count, &missing);
    Resolve(library, "trawl_members_path", engine->members_path, &missing);
    Resolve(library, "trawl_members_directory", engine->members_directory, &missing);
    Resolve(library, "trawl_members_free", engine->members_free, &missing);
    Resolve(library, "trawl_pool_new", engine->pool_new, &missing);
    Resolve(library, "trawl_pool_free", engine->pool_free, &missing);
    Resolve(library, "trawl_scanner_set_threads", engine->scanner_set_threads, &missing);
    Resolve(library, "trawl_set_plugin_directory", engine->set_plugin_directory, &missing);
    Resolve(library, "trawl_archive_open", engine->archive_open, &missing);
    Resolve(library, "trawl_archive_open_buffer", engine->archive_open_buffer, &missing);
    Resolve(library, "trawl_archive_open_nested", engine->archive_open_nested, &missing);
    Resolve(library, "trawl_archive_next", engine->archive_next, &missing);
    Resolve(library, "trawl_archive_search", engine->archive_search, &missing);
    Resolve(library, "trawl_archive_read", engine->archive_read, &missing);
    Resolve(library, "trawl_archive_rewind", engine->archive_rewind, &missing);
    Resolve(library, "trawl_archive_close", engine->archive_close, &missing);
    Resolve(library, "trawl_walk_options_init", engine->walk_options_init, &missing);
    Resolve(library, "trawl_walk_new", engine->walk_new, &missing);
    Resolve(library, "trawl_walk_free", engine->walk_free, &missing);
    Resolve(library, "trawl_walk_run", engine->walk_run, &missing);
    Resolve(library, "trawl_walk_stop", engine->walk_stop, &missing);
    Resolve(library, "trawl_walk_type_globs", engine->walk_type_globs, &missing);
    Resolve(library, "trawl_walk_type_name", engine->walk_type_name, &missing);
    Resolve(library, "trawl_walk_archive_name", engine->walk_archive_name, &missing);
    // Has to come before the call below, which goes through one of the pointers just looked up and
    // would otherwise risk calling null.
    if (!missing.empty()) {
        *error = path + ": the engine has no " + missing + " (an older version?)";
        return false;
    }
    // The plug-ins sit beside the engine, in the command's directory, whether
    // the engine is this directory's file or a link to an installed one. A
    // directory the plug-in interface cannot name (too long, or outside the
    // ANSI code page) leaves the engine its own, and a member search then
    // says why no plug-in could be loaded: file searches need none.
    engine->set_plugin_directory(os::ExecutableDirectory().c_str(), nullptr);
    return true;
}

}  // namespace trawl_cli
