// A bench for archive tests: a scratch directory holding a private copy of the
// engine library with copies of the test plug-in under the plug-in file names
// a test needs, a redirected temporary directory, the plug-in's script and its
// call log. The engine copy has fresh state (its poll count starts at 0).
#pragma once

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "engine_loader.h"
#include "support/temp_files.h"

namespace trawl_test {

#if defined(_WIN32)
constexpr const char* kPluginLibrary = "trawl_testplugin.dll";
constexpr const char* kPartialPluginLibrary = "trawl_testplugin_partial.dll";
#else
constexpr const char* kPluginLibrary = "trawl_testplugin.so";
constexpr const char* kPartialPluginLibrary = "trawl_testplugin_partial.so";
#endif

inline void SetEnv(const char* name, const std::string& value) {
#if defined(_WIN32)
    SetEnvironmentVariableA(name, value.empty() ? nullptr : value.c_str());
#else
    if (value.empty()) unsetenv(name);
    else setenv(name, value.c_str(), 1);
#endif
}

using trawl_host::UnloadEngine;

// The plug-in file names of kinds 0 to 11.
inline const std::vector<std::string>& PluginNames() {
    static const std::vector<std::string> names = {
        "ArqSqx40.dll", "ArqAce40.dll", "ArqArj40.dll",  "ArqCab40.dll", "ArqLha40.dll", "ArqRar40.dll",
        "ArqZip40.dll", "ArqScb40.dll", "ArqGZip40.dll", "ArqTar40.dll", "ArqUUX40.dll", "ArqBZIP40.dll"};
    return names;
}

class PluginBench {
public:
    PluginBench() {
        namespace fs = std::filesystem;
        engineDir_ = dir_.path() / "engine";
        tempDir_ = dir_.path() / "tmp";
        dataDir_ = dir_.path() / "data";
        fs::create_directories(engineDir_);
        fs::create_directories(tempDir_);
        fs::create_directories(dataDir_);
        logPath_ = (dataDir_ / "plugin.log").string();
        scriptPath_ = (dataDir_ / "plugin.script").string();
        fs::copy_file(trawl_host::ExecutableDirectory() + trawl_host::kLibraryName,
                      engineDir_ / trawl_host::kLibraryName);
        SetEnv("TRAWL_TESTPLUGIN_LOG", logPath_);
        SetEnv("TRAWL_TESTPLUGIN_SCRIPT", scriptPath_);
#if defined(_WIN32)
        SetEnv("TMP", TempDir());
#else
        SetEnv("TMPDIR", TempDir());
#endif
        Script("");
    }
    ~PluginBench() {
        UnloadEngine(engine);
        SetEnv("TRAWL_TESTPLUGIN_LOG", "");
        SetEnv("TRAWL_TESTPLUGIN_SCRIPT", "");
#if defined(_WIN32)
        SetEnv("TMP", savedTemp_);
#else
        SetEnv("TMPDIR", savedTemp_);
#endif
    }
    PluginBench(const PluginBench&) = delete;
    PluginBench& operator=(const PluginBench&) = delete;

    // Copies the test plug-in (or its twin lacking one entry point) beside the
    // engine copy under `name`.
    void Install(const std::string& name, bool partial = false) const {
        std::filesystem::copy_file(trawl_host::ExecutableDirectory() + (partial ? kPartialPluginLibrary : kPluginLibrary),
                                   engineDir_ / name, std::filesystem::copy_options::overwrite_existing);
    }
    // Copies a plug-in built beside the test executable (a real one, such as
    // "ArqZip40.dll") beside the engine copy under its own name.
    void InstallBuilt(const std::string& name) const {
        std::filesystem::copy_file(trawl_host::ExecutableDirectory() + name, engineDir_ / name,
                                   std::filesystem::copy_options::overwrite_existing);
    }
    void InstallAll() const {
        for (const std::string& name : PluginNames()) Install(name);
    }
    bool Load() { return trawl_host::LoadEngine((engineDir_ / trawl_host::kLibraryName).string(), engine); }

    void Script(const std::string& text) const {
        std::ofstream(scriptPath_, std::ios::binary) << text;
    }
    // An (empty) archive file in the data directory; the test plug-in never reads it.
    std::string Archive(const std::string& name) const { return Write(name, "archive"); }
    std::string Write(const std::string& name, const std::string& content) const {
        const std::string path = (dataDir_ / name).string();
        std::ofstream(path, std::ios::binary) << content;
        return path;
    }
    std::string DataPath(const std::string& name) const { return (dataDir_ / name).string(); }

    // The log's lines, each "PLUGIN-NAME CALL ARGUMENTS".
    std::vector<std::string> Log() const {
        std::vector<std::string> lines;
        std::ifstream in(logPath_, std::ios::binary);
        std::string line;
        while (std::getline(in, line)) lines.push_back(line);
        return lines;
    }
    std::string LogText() const {
        std::ostringstream text;
        for (const std::string& line : Log()) text << line << '\n';
        return text.str();
    }
    void ClearLog() const { std::remove(logPath_.c_str()); }

    // The directory of the engine copy and the plug-ins, with a trailing separator.
    std::string EngineDir() const { return engineDir_.string() + trawl_host::kSeparator; }

    // Whether the copy installed under `name` is loaded in this process now.
    bool IsLoaded(const std::string& name) const {
        const std::string path = EngineDir() + name;
#if defined(_WIN32)
        return GetModuleHandleA(path.c_str()) != nullptr;
#else
        void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
        if (handle != nullptr) dlclose(handle);
        return handle != nullptr;
#endif
    }
    // The redirected temporary directory, with a trailing separator.
    std::string TempDir() const { return tempDir_.string() + trawl_host::kSeparator; }
    // The scratch directory holding the engine copy, the temporary and the data directory.
    const std::filesystem::path& Root() const { return dir_.path(); }
    std::vector<std::string> TempEntries() const {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(tempDir_))
            names.push_back(entry.path().filename().string());
        return names;
    }

    trawl_host::Engine engine;

private:
    static std::string CurrentTemp() {
#if defined(_WIN32)
        char value[1024];
        const DWORD length = GetEnvironmentVariableA("TMP", value, sizeof value);
        return length > 0 && length < sizeof value ? std::string(value, length) : std::string();
#else
        const char* value = std::getenv("TMPDIR");
        return value != nullptr ? value : "";
#endif
    }
    std::string savedTemp_ = CurrentTemp();
    ScratchDir dir_;
    std::filesystem::path engineDir_, tempDir_, dataDir_;
    std::string logPath_, scriptPath_;
};

// The log lines of `plugin` that name `call`, in order.
inline std::vector<std::string> CallsOf(const std::vector<std::string>& log, const std::string& call) {
    std::vector<std::string> out;
    for (const std::string& line : log) {
        const size_t space = line.find(' ');
        if (space != std::string::npos && line.compare(space + 1, call.size(), call) == 0) out.push_back(line);
    }
    return out;
}

}  // namespace trawl_test
