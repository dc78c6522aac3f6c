// Drives a plug-in's member stream (trawl_plugin.h) as the engine does: the
// table from TrawlGetMemberStream, a handle per archive, every member's
// entry and decoded bytes.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "plugin_driver.h"

namespace plugin_test {

inline const TrawlMemberStream* StreamTable(const std::string& plugin) {
    const Plugin& loaded = LoadPlugin(plugin);
    if (loaded.library == nullptr) return nullptr;
    TrawlGetMemberStreamFn get = nullptr;
    Assign(trawl_host::ResolveExport(loaded.library, TRAWL_MEMBER_STREAM_EXPORT), get);
    return get != nullptr ? get(TRAWL_MEMBER_STREAM_VERSION) : nullptr;
}

struct StreamedMember {
    std::string name;
    std::string container;
    uint32_t kind = 0;
    uint32_t flags = 0;
    int64_t size = -1;
    std::string data;
    int32_t status = 0;  // ReadBlock's failure, 0 when the data was read to its end
    std::string message;
};

struct StreamedArchive {
    int32_t openStatus = -1;
    int32_t endStatus = -1;  // what ended the walk: TRAWL_STREAM_END or a failure
    std::vector<StreamedMember> members;
};

// Passwords handed out by the password callback, one per call, and the calls seen.
struct KeyRing {
    std::vector<std::string> keys;
    std::vector<std::pair<std::string, uint32_t>> asked;  // member, attempt
    std::vector<std::thread::id> askedOn;                 // the thread of each call
};

inline int32_t TRAWL_PLUGIN_CALL GiveKey(void* context, const char* member, uint32_t attempt, char* key,
                                         size_t capacity) {
    auto* ring = static_cast<KeyRing*>(context);
    const size_t call = ring->asked.size();
    ring->asked.emplace_back(member, attempt);
    ring->askedOn.push_back(std::this_thread::get_id());
    if (call >= ring->keys.size() || ring->keys[call].size() + 1 > capacity) return 0;
    std::memcpy(key, ring->keys[call].c_str(), ring->keys[call].size() + 1);
    return 1;
}

// Reads every member; `skip` names members whose data is not read, and a
// member's data is read up to `readAtMost` bytes (then the walk goes on).
inline StreamedArchive ReadWalk(const TrawlMemberStream* table, TrawlStreamHandle* handle,
                                const std::vector<std::string>& skip = {}, size_t readAtMost = SIZE_MAX) {
    StreamedArchive archive;
    archive.openStatus = 0;
    int32_t last = 0;
    for (int guard = 0; guard < 100000; ++guard) {
        TrawlMemberEntry entry{};
        const int32_t status = table->NextMember(handle, &entry);
        // A header failure is reported as a member of its own; the same
        // failure again means the walk cannot go on.
        if (status == TRAWL_STREAM_END || (status != 0 && status == last)) {
            archive.endStatus = status;
            break;
        }
        last = status;
        if (status != 0) {
            StreamedMember failed;
            failed.status = status;
            archive.members.push_back(failed);
            continue;
        }
        StreamedMember member;
        member.name.assign(entry.name, entry.nameLength);
        member.container = entry.container;
        member.kind = entry.kind;
        member.flags = entry.flags;
        member.size = entry.size;
        const bool skipped = std::find(skip.begin(), skip.end(), member.name) != skip.end();
        while (!skipped) {
            const void* data = nullptr;
            size_t size = 0;
            member.status = table->ReadBlock(handle, &data, &size);
            if (member.status != 0 || size == 0) break;
            member.data.append(static_cast<const char*>(data), size);
            if (member.data.size() >= readAtMost) {
                member.data.resize(readAtMost);
                break;
            }
        }
        if (member.status != 0) member.message = table->Message(handle);
        archive.members.push_back(member);
    }
    return archive;
}

inline StreamedArchive StreamPath(const std::string& plugin, const fs::path& archive, KeyRing* keys = nullptr,
                                  const std::vector<std::string>& skip = {}, size_t readAtMost = SIZE_MAX) {
    const TrawlMemberStream* table = StreamTable(plugin);
    StreamedArchive result;
    if (table == nullptr) return result;
    TrawlStreamCallbacks callbacks{keys, keys != nullptr ? GiveKey : nullptr, nullptr};
    TrawlStreamHandle* handle = nullptr;
    result.openStatus = table->OpenPath(archive.string().c_str(), &callbacks, &handle);
    if (result.openStatus != 0) return result;
    result = ReadWalk(table, handle, skip, readAtMost);
    table->Close(handle);
    return result;
}

}  // namespace plugin_test
