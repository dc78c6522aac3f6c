// ARCHIVE::MEMBER operands (and --member): the member found by reading the
// archive as a stream of members and searched as it is decoded; nothing is
// written to disk (member_extraction.cpp for --keep and plug-ins without
// member streams).
#include <algorithm>
#include <cstring>

#include "search.h"

namespace trawl_cli {
namespace {

std::string ReasonOf(const trawl_error& error) { return error.message; }

// A member up to this size is decoded once into memory and searched there
// (the walk's rule too); a larger one is searched through the engine's
// window and its lines read again from the stream.
constexpr size_t kWholeMemberLimit = 16u << 20;
constexpr size_t kHeadSize = 64 * 1024;
constexpr const char* kNoName = "no member name after '::' (write ARCHIVE::MEMBER)";

// The names a member answers to: as the walk shows it (its stream's name,
// "::", its name, and "#N" for the N-th member of a repeated name), and
// without the stream's name (bundle.tgz::inbox/msg.txt).
std::vector<std::string> NamesOf(const trawl_member& member) {
    std::string own(member.name, static_cast<size_t>(member.name_length));
    if (member.occurrence > 1) own += "#" + std::to_string(member.occurrence);
    if (member.container[0] == '\0') return {own};
    return {std::string(member.container) + "::" + own, own};
}

// The lines of a member too large to keep: read again from its start,
// the last MiB kept, so that a line's start a little before the hit needs
// no second pass; reading before that rewinds the member.
class MemberSource : public Source {
public:
    MemberSource(const Engine& engine, trawl_archive* archive, uint64_t size)
        : engine_(engine), archive_(archive), size_(size) {}
    uint64_t Size() const override { return size_; }
    bool Read(uint64_t offset, size_t size, std::string* out) const override {
        if ((!rewound_ || offset < keptFrom_) && !Rewind()) return false;
        const uint64_t end = offset + size;
        while (keptFrom_ + kept_.size() < end) {
            char chunk[64 * 1024];
            size_t got = 0;
            trawl_error error{};
            if (engine_.archive_read(archive_, chunk, sizeof chunk, &got, &error) != TRAWL_OK) return false;
            if (got == 0) break;
            kept_.append(chunk, got);
            const uint64_t spare = std::min<uint64_t>(offset - keptFrom_, kept_.size() > kKept ? kept_.size() - kKept : 0);
            kept_.erase(0, static_cast<size_t>(spare));
            keptFrom_ += spare;
        }
        const uint64_t keptEnd = keptFrom_ + kept_.size();
        const uint64_t from = std::min(offset, keptEnd);
        out->assign(kept_, static_cast<size_t>(from - keptFrom_), static_cast<size_t>(std::min(end, keptEnd) - from));
        return true;
    }

private:
    static constexpr size_t kKept = 1u << 20;
    bool Rewind() const {
        trawl_error error{};
        kept_.clear();
        keptFrom_ = 0;
        rewound_ = true;
        return engine_.archive_rewind(archive_, &error) == TRAWL_OK;
    }
    const Engine& engine_;
    trawl_archive* archive_;
    uint64_t size_;
    mutable std::string kept_;  // the bytes from keptFrom_ on, as decoded
    mutable uint64_t keptFrom_ = 0;
    mutable bool rewound_ = false;  // the search left the member at its end
};

}  // namespace

trawl_archive_options FileSearcher::ArchiveOptions(uint32_t flags) {
    trawl_archive_options options{};
    options.size = sizeof options;
    options.flags = flags;
    options.max_member_size = run_.settings.maxMemberSize;
    if (!run_.settings.passwordFile.empty()) {
        options.password = Run::PasswordFromFile;
        options.password_context = &run_;
    }
    return options;
}

void FileSearcher::SearchMemberPath(const std::string& operand) {
    // --member names the member of the archive named, whole (a stored name
    // may hold "::", Algorithm::Diff.3pm); otherwise the operand is
    // ARCHIVE::MEMBER, and a member that is itself an archive, with "::"
    // and more after it, is opened in turn.
    const bool named = !run_.settings.member.empty();
    const size_t split = named ? operand.size() : operand.find("::");
    const std::string archive = operand.substr(0, split);
    const std::string wanted = named ? run_.settings.member : operand.substr(split + 2);
    if (wanted.empty()) return run_.Error(operand, kNoName);
    os::Status status;
    std::string why;
    if (!os::StatPath(archive, true, &status, &why)) return run_.Error(operand, why);
    if (status.kind == os::Kind::Missing) return run_.Error(operand, "No such file or directory");
    if (run_.settings.keep) return SearchExtractedMember(operand);
    std::string error;
    if (!run_.settings.passwordFile.empty() && !run_.ReadPasswords(&error)) return run_.Error(operand, error);
    const uint32_t flags = run_.expressions.flags & TRAWL_NO_PASSWORD_PROMPT;
    const trawl_archive_options options = ArchiveOptions(flags);
    trawl_archive* opened = nullptr;
    trawl_error failure{};
    // A password may be asked on the terminal: the progress line steps aside.
    if (flags == 0) run_.terminal.HoldProgress(true);
    const int32_t code = run_.engine.archive_open(archive.c_str(), &options, &opened, &failure);
    if (code == TRAWL_ERR_NO_PLUGIN) {
        // No plug-in streams this archive's members: one may still extract them.
        if (flags == 0) run_.terminal.HoldProgress(false);
        return SearchExtractedMember(operand);
    }
    if (code != TRAWL_OK) {
        run_.Error(operand, ReasonOf(failure));
    } else {
        const std::string shown = named ? operand + "::" + run_.settings.member : operand;
        SearchNamedMember(opened, wanted, !named, shown);
        run_.engine.archive_close(opened);
    }
    if (flags == 0) run_.terminal.HoldProgress(false);
}

void FileSearcher::SearchNamedMember(trawl_archive* archive, const std::string& wanted, bool nests,
                                     const std::string& shown) {
    const Engine& engine = run_.engine;
    trawl_member member{};
    trawl_error error{};
    std::string damage;  // a header that failed: the member may have been there
    for (int32_t code; (code = engine.archive_next(archive, &member, &error)) != TRAWL_END && !run_.Stopping();) {
        if (code != TRAWL_OK) damage = ReasonOf(error);
        if (code != TRAWL_OK || member.kind != TRAWL_KIND_FILE) continue;
        for (const std::string& name : NamesOf(member)) {
            if (name == wanted) return SearchCurrentMember(archive, member, shown);
            if (!nests || wanted.size() <= name.size() + 2 || wanted.compare(0, name.size(), name) != 0 ||
                wanted.compare(name.size(), 2, "::") != 0)
                continue;
            trawl_archive* inner = nullptr;
            if (engine.archive_open_nested(archive, &inner, &error) != TRAWL_OK) return run_.Error(shown, ReasonOf(error));
            SearchNamedMember(inner, wanted.substr(name.size() + 2), nests, shown);
            return engine.archive_close(inner);
        }
    }
    if (run_.Stopping()) return;
    run_.Error(shown, damage.empty() ? "the archive has no such member: " + wanted : damage);
}

void FileSearcher::SearchCurrentMember(trawl_archive* archive, const trawl_member& member, const std::string& shown) {
    const Engine& engine = run_.engine;
    const uint64_t sizeLimit = run_.settings.maxFileSize;
    if (sizeLimit > 0 && (member.flags & TRAWL_MEMBER_SIZE_KNOWN) != 0 && static_cast<uint64_t>(member.size) > sizeLimit)
        return;
    bool whole = false;
    trawl_error error{};
    if (!ReadMember(archive, kWholeMemberLimit, &whole, &error)) return run_.Error(shown, ReasonOf(error));
    if (whole) {
        if (sizeLimit > 0 && member_.size() > sizeLimit) return;
        return SearchBytes(member_.data(), member_.size(), shown);
    }
    // Too large to keep: searched through the engine's window, from its start.
    const size_t headSize = std::min(member_.size(), kHeadSize);
    FileResult result;
    result.encoding = EncodingFor(member_.data(), headSize);
    const bool headHasNul = std::memchr(member_.data(), 0, headSize) != nullptr;
    member_.clear();
    member_.shrink_to_fit();
    if (!SearchEachInMember(archive, shown, &result)) return;
    if (ShowsBinary(run_.settings.report)) result.headHasNul = headHasNul;
    ReportFile(run_, counts_, result, MemberSource(engine, archive, result.bytes));
}

}  // namespace trawl_cli
