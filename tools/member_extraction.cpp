// ARCHIVE::MEMBER operands through extraction: for a plug-in that cannot
// stream its archive's members, and for --keep, which asks for the
// extracted file. The member is extracted into a directory of its own
// (an archive inside it in turn), searched there, and the directory removed
// (wiped when a password was used) unless --keep is given.
#include "search.h"

namespace trawl_cli {
namespace {

constexpr const char* kNoName = "no member name after '::' (write ARCHIVE::MEMBER)";

}  // namespace

int32_t FileSearcher::ListMembers(const std::string& archive, const char* member, trawl_members** out,
                                  trawl_error* error) {
    const uint32_t flags = run_.expressions.flags & TRAWL_NO_PASSWORD_PROMPT;
    // A password may be asked on the terminal: the progress line steps aside.
    if (flags == 0) run_.terminal.HoldProgress(true);
    const int32_t code = run_.engine.list_members(archive.c_str(), member, flags, out, error);
    if (flags == 0) run_.terminal.HoldProgress(false);
    return code;
}

void FileSearcher::SearchExtractedMember(const std::string& operand) {
    const Engine& engine = run_.engine;
    std::vector<trawl_members*> opened;
    // --member's name is taken whole, so that a stored name with "::" in it
    // (Algorithm::Diff.3pm) can be named.
    const bool named = !run_.settings.member.empty();
    const size_t split = named ? operand.size() : operand.find("::");
    std::string path = operand.substr(0, split);
    std::string rest = named ? run_.settings.member : operand.substr(split + 2);
    bool failed = false;
    while (!rest.empty() && !failed) {
        const size_t next = named ? std::string::npos : rest.find("::");
        const std::string member = rest.substr(0, next);
        rest = next == std::string::npos ? std::string() : rest.substr(next + 2);
        if (member.empty()) {
            run_.Error(operand, kNoName);
            failed = true;
            break;
        }
        trawl_members* members = nullptr;
        trawl_error error{};
        const int32_t code = ListMembers(path, member.c_str(), &members, &error);
        if (code != TRAWL_OK || engine.members_count(members) == 0) {
            run_.Error(operand, code != TRAWL_OK ? error.message : "the archive has no such member: " + member);
            engine.members_free(members, 0);
            failed = true;
            break;
        }
        opened.push_back(members);
        path = engine.members_path(members, 0);
    }
    if (!failed) {
        os::File file;
        std::string why;
        const std::string shown = named ? operand + "::" + run_.settings.member : operand;
        if (file.Open(path, &why)) SearchOpen(file, shown);
        else run_.Error(shown, why);
    }
    for (size_t i = opened.size(); i-- > 0;) {
        if (run_.settings.keep)
            run_.terminal.Message(operand, operand + ": kept the extracted member in " + engine.members_directory(opened[i]));
        engine.members_free(opened[i], run_.settings.keep ? 1 : 0);
    }
}

}  // namespace trawl_cli
