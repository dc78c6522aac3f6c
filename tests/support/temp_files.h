// Scratch files for tests: each ScratchDir is a fresh directory removed with
// everything in it when the test ends.
#pragma once

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

namespace trawl_test {

class ScratchDir {
public:
    ScratchDir() {
        static std::atomic<int> serial{0};
        const auto base = std::filesystem::temp_directory_path();
        for (int attempt = 0; attempt < 1000; ++attempt) {
            path_ = base / ("trawl-test-" + std::to_string(Pid()) + "-" + std::to_string(serial++));
            std::error_code error;
            if (std::filesystem::create_directory(path_, error)) return;
        }
    }
    ~ScratchDir() {
        std::error_code error;
        std::filesystem::permissions(path_, std::filesystem::perms::owner_all, error);
        std::filesystem::remove_all(path_, error);
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    const std::filesystem::path& path() const { return path_; }

    // Writes `content` to `name` inside the directory and returns its path.
    std::string Write(const std::string& name, const std::string& content) const {
        const std::string file = (path_ / name).string();
        FILE* out = std::fopen(file.c_str(), "wb");
        if (out != nullptr) {
            std::fwrite(content.data(), 1, content.size(), out);
            std::fclose(out);
        }
        return file;
    }

private:
    static long Pid();
    std::filesystem::path path_;
};

}  // namespace trawl_test

#if defined(_WIN32)
#include <process.h>
inline long trawl_test::ScratchDir::Pid() { return _getpid(); }
#else
#include <unistd.h>
inline long trawl_test::ScratchDir::Pid() { return getpid(); }
#endif
