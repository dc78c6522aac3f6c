// The tree the command's tests search, built fresh for each test: nested
// directories, hidden files, a repository's ignored file and directory, a
// binary file, a UTF-16 file with its byte-order mark, text in three code
// pages, names with a space and with a non-ASCII letter, an archive of each
// shipped kind, a CRLF file and a chain of archives in archives; natively
// also a symbolic link loop, an unreadable file and a name that is not UTF-8.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include "plugins/archive_builders.h"
#include "support/real_archives.h"
#include "support/temp_files.h"

namespace trawl_test {

class CliTree {
public:
    CliTree() {
        namespace fs = std::filesystem;
        Write("tree/invoices.txt", "Invoice 1001\nplease pay\n\nInvoice 1002\nreminder sent\n");
        Write("tree/letters/dear.txt", "Dear customer,\nyour invoice is attached.\nregards\n");
        Write("tree/letters/old/1999.txt", "invoice from 1999\n");
        Write("tree/.hidden.txt", "invoice hidden\n");
        Write("tree/.git/HEAD", "ref: refs/heads/main\n");
        Write("tree/.git/notes.txt", "invoice in git\n");
        Write("tree/.gitignore", "*.log\nbuild/\n");
        Write("tree/build/out.txt", "invoice built\n");
        Write("tree/debug.log", "invoice logged\n");
        Write("tree/binary.dat", std::string("invoice\0\x01 data\n", 15));
        Write("tree/wide.txt", Utf16("\xEF\xBB\xBFinvoice f\xC3\xBCr M\xC3\xBCller\r\n"));
        Write("tree/munich.txt", "M\xC3\xBCnchen\n");
        Write("tree/ansi.txt", "M\xFCnchen\n");
        Write("tree/oem.txt", "M\x81nchen\n");
        Write("tree/space name.txt", "invoice with space\n");
        Write("tree/na\xC3\xAFve.txt", "naive invoice\n");
        Write("tree/span.txt", "begin\n1\n2\n3\n4\n5\n6\n7\n8\n9\n10\nfinish\n");
        std::filesystem::create_directories(Path("archives"));
        for (const char* archive : {"deflated.zip", "ustar.tar", "bundle.tgz", "msg.txt.gz", "bundle.tar.bz2",
                                    "mszip.cab", "lh5.lzh", "mail.uue", "bundle.7z", "encrypted.zip"}) {
            std::error_code error;
            fs::copy_file(fs::u8path(FixturePath(archive)), Path("archives/" + std::string(archive)), error);
        }
        Write("archives/mail.rar", plugin_test::Rar5({{"inbox/msg.txt", "invoice 42\nplease pay by Friday\n"}}));
        // Archives read member by member: a zip by another name, damage in one
        // member, duplicate names, two uuencoded files in one.
        std::filesystem::create_directories(Path("streams"));
        for (const char* archive : {"renamed.dat", "damaged.zip", "dup.tar", "two.uue", "names.7z"}) {
            std::error_code error;
            fs::copy_file(fs::u8path(FixturePath(archive)), Path("streams/" + std::string(archive)), error);
        }
        Write("streams/keys.txt", "wrong\nsecret\n");
        Write("edge/crlf.txt", "first\r\nsecond line\r\n");
        Write("edge/deep.zip", ZipChain(6, "note.txt", "invoice deep\n"));
#if !defined(_WIN32)
        Write("odd/ok.txt", "invoice ok\n");
        Write("odd/secret.txt", "invoice secret\n");
        fs::permissions(Path("odd/secret.txt"), fs::perms::none);
        fs::create_directory_symlink(".", Path("odd/loop"));
        // Two names that a lossy form of bytes that are not UTF-8 would make one.
        Write("names/latin1-\\xe9.txt", "word\n");
        Write("names/latin1-\xe9.txt", "word \xe9\n");
#endif
    }
    ~CliTree() {
        std::error_code error;
        std::filesystem::permissions(Path("odd/secret.txt"), std::filesystem::perms::owner_all, error);
    }

    std::string Root() const { return scratch_.path().u8string(); }
    std::filesystem::path Path(const std::string& relative) const { return scratch_.path() / std::filesystem::u8path(relative); }
    std::string Tree() const { return Path("tree").u8string(); }

    void Write(const std::string& relative, const std::string& content) const {
        const std::filesystem::path path = Path(relative);
        std::filesystem::create_directories(path.parent_path());
        std::ofstream out(path, std::ios::binary);
        out << content;
    }

    // A ZIP that holds l1.zip, which holds l2.zip, ... down to l<levels - 1>.zip,
    // which holds `name`; each stored, so that `text` is in every level's bytes.
    static std::string ZipChain(int levels, const std::string& name, const std::string& text) {
        auto stored = [](const std::string& member, const std::string& data) {
            plugin_test::ZipMember entry;
            entry.name = member;
            entry.data = data;
            return plugin_test::Zip({entry});
        };
        std::string archive = stored(name, text);
        for (int level = levels - 1; level > 0; --level) archive = stored("l" + std::to_string(level) + ".zip", archive);
        return archive;
    }

    // UTF-8 text (a leading U+FEFF included) as UTF-16LE.
    static std::string Utf16(const std::string& utf8) {
        std::string out;
        for (size_t i = 0; i < utf8.size();) {
            const unsigned char lead = static_cast<unsigned char>(utf8[i]);
            uint32_t point = lead;
            size_t length = 1;
            if (lead >= 0xF0) point = lead & 0x07, length = 4;
            else if (lead >= 0xE0) point = lead & 0x0F, length = 3;
            else if (lead >= 0xC0) point = lead & 0x1F, length = 2;
            for (size_t k = 1; k < length; ++k) point = (point << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
            i += length;
            out += static_cast<char>(point & 0xFF);
            out += static_cast<char>(point >> 8);
        }
        return out;
    }

private:
    ScratchDir scratch_;
};

}  // namespace trawl_test
