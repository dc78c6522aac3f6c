// A file above the engine's threshold is searched in ranges on every worker
// (-j N): the output is the one of -j1, byte for byte, in every form. The file
// is sparse: holes read as NUL bytes (a binary file, so -a shows its lines),
// with text at the ranges' edges. Natively only: under Wine the file would be
// read at a fraction of the speed and gain nothing.
#if !defined(_WIN32)
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/cli_fixture.h"
#include "cli/cli_runner.h"
#include "trawl_search.h"

namespace trawl_test {
namespace {

constexpr off_t kMebibyte = 1 << 20;

void WriteAt(int fd, off_t at, const std::string& text) {
    ASSERT_EQ(pwrite(fd, text.data(), text.size(), at), static_cast<ssize_t>(text.size()));
}

TEST(CliLargeFile, RangesOnEveryWorkerPrintWhatOneThreadPrints) {
    CliTree tree;
    const std::string path = tree.Path("large.img").u8string();
    const int fd = open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    const off_t size = static_cast<off_t>(TRAWL_PARALLEL_FROM) + 9 * kMebibyte;
    ASSERT_EQ(ftruncate(fd, size), 0);
    // Ranges are multiples of 2 MiB: occurrences across and beside every
    // such edge in a stretch of the file, a star match over many of them,
    // and lines that span edges.
    for (off_t edge = 2 * kMebibyte; edge < 40 * kMebibyte; edge += 2 * kMebibyte) {
        WriteAt(fd, edge - 3, "\nkmalloc(kfree)\n");
        WriteAt(fd, edge - 40, "int x; /* kmalloc */ int");
    }
    WriteAt(fd, 41 * kMebibyte, "start of it");
    WriteAt(fd, size - 20, "the end of it\nint\n");
    close(fd);
    const std::vector<std::vector<std::string>> forms = {
        {"-a", "-C", "1", "kmalloc AND kfree"}, {"-c", "int"}, {"-o", "-b", "-a", "kmalloc"},
        {"--json", "int OR kfree"}, {"--offsets", "start*end"}, {"-w", "-l", "int AND NOT vmalloc"},
    };
    for (const auto& form : forms) {
        std::vector<std::string> one = {"--no-progress", "-j1"}, many = {"--no-progress", "-j8"};
        for (const std::string& argument : form) {
            one.push_back(argument);
            many.push_back(argument);
        }
        one.push_back("large.img");
        many.push_back("large.img");
        const CliResult single = RunTrawl(one, tree.Root());
        const CliResult ranges = RunTrawl(many, tree.Root());
        EXPECT_EQ(single.status, 0) << form.back() << single.err;
        EXPECT_FALSE(single.out.empty()) << form.back();
        EXPECT_EQ(ranges.status, single.status) << form.back();
        EXPECT_EQ(ranges.out, single.out) << form.back();
        EXPECT_EQ(ranges.err, single.err) << form.back();
    }
}

}  // namespace
}  // namespace trawl_test
#endif
