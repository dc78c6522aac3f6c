// What the command prints for hits in the OFFSET:SPAN:BYTES form: the
// matched bytes, read from the file hit by hit, a long span cut after its
// first 4096 bytes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "engine_loader.h"
#include "support/temp_files.h"

namespace trawl_test {
namespace {

std::string Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TEST(CliOutput, HitsShowTheirBytesAndALongSpanIsCut) {
    ScratchDir dir;
    const std::string file = dir.Write("t.txt", "aXXXXb ab a" + std::string(5000, 'x') + "b");
    const std::string out = (dir.path() / "out.txt").string();
    const std::string command = "'" + trawl_host::ExecutableDirectory() + "trawl' --offsets 'a*b' '" + file + "' >'" + out + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);
    const std::string expected = "0:5:aXXXXb\n7:1:ab\n10:5001:a" + std::string(4095, 'x') + "[... 906 more bytes]\n";
    EXPECT_EQ(Slurp(out), expected);
}

}  // namespace
}  // namespace trawl_test
