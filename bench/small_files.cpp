// The search API's cost per file on Windows for files of one size: N files
// written into .\smallfiles, searched for a literal found nowhere, best of 3.
// It chose the size below which files are read whole rather than mapped
// (kReadWholeLimit in src/platform/platform.h):
//   i686-w64-mingw32-g++-posix -O2 -std=c++17 -Iinclude bench/small_files.cpp \
//       build/win32/src/libtrawl.dll.a -static -o build/win32/bin/small_files.exe
//   (cd build/win32/bin && wine small_files.exe 65536 200)
#include <windows.h>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>
#include "trawl_search.h"
int main(int argc, char** argv) {
    const size_t size = std::strtoull(argv[1], nullptr, 10);
    const int count = std::atoi(argv[2]);
    CreateDirectoryA("smallfiles", nullptr);
    std::vector<std::string> paths;
    std::string body(size, 'x');
    for (size_t i = 0; i < size; i += 97) body[i] = ' ';
    for (int i = 0; i < count; ++i) {
        std::string path = "smallfiles\\f" + std::to_string(size) + "_" + std::to_string(i);
        FILE* f = std::fopen(path.c_str(), "wb");
        std::fwrite(body.data(), 1, body.size(), f);
        std::fclose(f);
        paths.push_back(path);
    }
    trawl_expression* e = nullptr;
    trawl_compile("needle", nullptr, &e, nullptr);
    trawl_scanner* s = trawl_scanner_new();
    double best = 1e9;
    for (int r = 0; r < 3; ++r) {
        LARGE_INTEGER f0, t0, t1;
        QueryPerformanceFrequency(&f0);
        QueryPerformanceCounter(&t0);
        for (const std::string& p : paths) {
            trawl_result res{};
            trawl_search_file(s, e, p.c_str(), TRAWL_SEARCH_ALL_HITS, nullptr, nullptr, &res, nullptr);
        }
        QueryPerformanceCounter(&t1);
        const double us = 1e6 * double(t1.QuadPart - t0.QuadPart) / double(f0.QuadPart) / count;
        if (us < best) best = us;
    }
    std::printf("%zu bytes: %.1f us/file\n", size, best);
    for (const std::string& p : paths) DeleteFileA(p.c_str());
    return 0;
}
