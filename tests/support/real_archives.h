// The archives tests/plugins/make_fixtures.sh makes with the real zip, tar
// and gzip tools at build time (in build/<preset>/plugin_fixtures, beside
// bin/), and the real plug-ins built into bin/.
#pragma once

#include <fstream>
#include <iterator>
#include <string>

#include "engine_loader.h"

namespace trawl_test {

constexpr const char* kRealPlugins[] = {"ArqZip40.dll", "ArqTar40.dll", "ArqGZip40.dll"};

inline std::string ReadWhole(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// `name` ("deflated.zip", "src/inbox/msg.txt") in the fixtures directory.
inline std::string FixturePath(const std::string& name) {
    std::string path = trawl_host::ExecutableDirectory() + ".." + trawl_host::kSeparator + "plugin_fixtures" +
                       trawl_host::kSeparator + name;
    for (char& c : path)
        if (c == '/') c = trawl_host::kSeparator;
    return path;
}

inline std::string ReadFixture(const std::string& name) { return ReadWhole(FixturePath(name)); }

// The member whose path is longer than a ustar name field (100 characters).
inline std::string LongFixtureName() {
    std::string name = ReadFixture("long_name.list");
    while (!name.empty() && (name.back() == '\n' || name.back() == '\r')) name.pop_back();
    return name;
}

}  // namespace trawl_test
