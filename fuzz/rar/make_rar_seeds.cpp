// Writes the rar target's seeds into the directory it is given: RAR 4 and
// RAR 5 archives built by the plug-in tests' builders (no free tool writes
// RAR), with the members the other targets' seeds hold: several files, a
// directory, an empty file, a long path and an encrypted member.
//   make_rar_seeds DIR
#include <cstdio>
#include <string>
#include <vector>

#include "plugins/archive_builders.h"

namespace {

using plugin_test::RarMember;

struct Seed {
    const char* name;
    std::vector<RarMember> members;
};

bool WriteFile(const std::string& path, const std::string& bytes) {
    FILE* out = std::fopen(path.c_str(), "wb");
    if (out == nullptr) return false;
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
    return std::fclose(out) == 0 && written;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_rar_seeds DIR\n");
        return 2;
    }
    const std::string message = "invoice 42\nplease pay by Friday\n";
    const std::string report = "quarterly report\nno invoice here\n";
    const std::string longPath = std::string(60, 'd') + "/" + std::string(50, 'e') + "/long_name_member.txt";
    const Seed seeds[] = {
        {"stored", {{"inbox/msg.txt", message}, {"docs/report.txt", report}, {"empty.txt", ""}}},
        {"tree", {{"inbox", "", true}, {"inbox/msg.txt", message}}},
        {"long_name", {{longPath, "a member whose path is longer than 100 characters\n"}}},
        {"encrypted", {{"inbox/msg.txt", message, false, true}, {"docs/report.txt", report}}},
    };
    for (const Seed& seed : seeds) {
        const std::string base = std::string(argv[1]) + "/" + seed.name;
        if (!WriteFile(base + ".rar4.rar", plugin_test::Rar4(seed.members)) ||
            !WriteFile(base + ".rar5.rar", plugin_test::Rar5(seed.members))) {
            std::perror(base.c_str());
            return 1;
        }
    }
    return 0;
}
