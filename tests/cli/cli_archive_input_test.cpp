// An archive on standard input with -z: its members searched from memory,
// each failure its member's; bytes that are no archive are searched as they
// are.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/cli_fixture.h"
#include "cli/cli_runner.h"
#include "support/real_archives.h"

namespace trawl_test {
namespace {

TEST(CliArchiveInput, AnArchiveOnStandardInputIsReadMemberByMember) {
    CliTree tree;
    struct Case {
        std::string input;
        std::string out;
        std::string err;
        int status;
    };
    const std::string tgz = ReadFixture("bundle.tgz");
    const Case cases[] = {
        {ReadFixture("deflated.zip"),
         "<stdin>::inbox/msg.txt:1\n<stdin>::docs/report.txt:1\n<stdin>::big.txt:9000\n", "", 0},
        // The tar inside a compressed stream is named after the stream.
        {tgz, "<stdin>::<stdin>::inbox/msg.txt:1\n<stdin>::<stdin>::docs/report.txt:1\n<stdin>::<stdin>::big.txt:9000\n",
         "", 0},
        // Cut short: the whole members are searched, the cut one is an error.
        {tgz.substr(0, 3000), "<stdin>::<stdin>::inbox/msg.txt:1\n<stdin>::<stdin>::docs/report.txt:1\n",
         "trawl: <stdin>::<stdin>::big.txt: the archive is damaged\n", 2},
        {"an invoice, no archive\n", "<stdin>:1\n", "", 0},
    };
    for (const Case& c : cases) {
        const CliResult run = RunTrawl({"-z", "-c", "-H", "invoice", "-"}, tree.Root(), c.input, false);
        EXPECT_EQ(run.out, c.out);
        EXPECT_EQ(run.err, c.err);
        EXPECT_EQ(run.status, c.status);
    }
}

}  // namespace
}  // namespace trawl_test
