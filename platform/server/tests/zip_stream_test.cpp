// A folder streamed as one zip archive: what goes in, the names, and the entry limit.

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <clocale>
#include <filesystem>
#include <fstream>
#include <map>

#include "core/listing.h"
#include "core/zip_stream.h"
#include "platform/testing.h"

namespace zalvo::server {
namespace {

namespace fs = std::filesystem;

struct ZipEntryRead {
    std::string data;
    bool folder = false;
};

// Reads an archive back with the archive library's reader.
std::map<std::string, ZipEntryRead> unzip(const std::string& bytes) {
    std::map<std::string, ZipEntryRead> entries;
    // The reader gives names in the locale's character set.
    std::string before = std::setlocale(LC_CTYPE, nullptr);
    std::setlocale(LC_CTYPE, "C.UTF-8");
    archive* reader = archive_read_new();
    archive_read_support_format_zip(reader);
    EXPECT_EQ(archive_read_open_memory(reader, bytes.data(), bytes.size()), ARCHIVE_OK);
    archive_entry* entry = nullptr;
    int status;
    while ((status = archive_read_next_header(reader, &entry)) == ARCHIVE_OK ||
           status == ARCHIVE_WARN) {
        ZipEntryRead read;
        read.folder = archive_entry_filetype(entry) == AE_IFDIR;
        char buffer[8192];
        la_ssize_t n;
        while ((n = archive_read_data(reader, buffer, sizeof buffer)) > 0) {
            read.data.append(buffer, static_cast<size_t>(n));
        }
        const char* name = archive_entry_pathname(entry);
        entries[name ? name : "(no name)"] = read;
    }
    archive_read_free(reader);
    std::setlocale(LC_CTYPE, before.c_str());
    return entries;
}

std::string readAll(ZipStream& stream, size_t piece, bool* failed) {
    std::string bytes;
    std::vector<char> buffer(piece);
    *failed = false;
    for (;;) {
        ssize_t n = stream.read(buffer.data(), buffer.size());
        if (n < 0) {
            *failed = true;
            break;
        }
        if (n == 0) {
            break;
        }
        bytes.append(buffer.data(), static_cast<size_t>(n));
    }
    return bytes;
}

TEST(ZipStreamTest, ArchivesWhatIsAllowedWithNamesAsStored) {
    platform::testing::ScratchFolder scratch("zalvo-zip");
    fs::path root = fs::path(scratch.path()) / "site";
    fs::create_directories(root / "sub" / "deeper");
    fs::create_directories(root / "empty");
    fs::create_directories(root / "secret");
    std::string large(700 * 1024 + 3, '\0');
    for (size_t i = 0; i < large.size(); ++i) {
        large[i] = static_cast<char>((i * 131) ^ (i >> 9));
    }
    std::ofstream(root / "large.bin", std::ios::binary) << large;
    std::ofstream(root / "sub" / "caf\xC3\xA9.txt") << "accent";
    std::ofstream(root / "sub" / "deeper" / "x.txt") << "deep";
    std::ofstream(root / "secret" / "key.txt") << "no";
    std::ofstream(root / (std::string(kUploadTempPrefix) + "1")) << "half";
    std::ofstream(fs::path(scratch.path()) / "outside.txt") << "outside";
    fs::create_symlink(fs::path(scratch.path()) / "outside.txt", root / "to-outside");
    fs::create_symlink("sub/deeper/x.txt", root / "to-x");
    fs::create_symlink(".", root / "sub" / "loop");

    ZipSource source;
    source.folderFd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    source.folder = root.string();
    source.resource = "\\";
    std::string rootReal = fs::canonical(root).string();
    source.allowed = [&](const std::string& resource, const std::string& real, bool) {
        if (resource.starts_with("\\secret\\")) {
            return false;  // as if behind another login
        }
        return real.empty() || real.starts_with(rootReal + "/");
    };
    ZipStream stream(std::move(source));
    bool failed = false;
    std::string bytes = readAll(stream, 4096, &failed);
    ASSERT_FALSE(failed);
    EXPECT_EQ(stream.produced(), bytes.size());
    auto entries = unzip(bytes);
    std::vector<std::string> got;
    for (const auto& [name, entry] : entries) {
        got.push_back(name);
    }
    EXPECT_EQ(got, (std::vector<std::string>{"empty/", "large.bin", "sub/", "sub/caf\xC3\xA9.txt",
                                             "sub/deeper/", "sub/deeper/x.txt", "to-x"}));
    EXPECT_EQ(entries["large.bin"].data, large);
    EXPECT_EQ(entries["sub/caf\xC3\xA9.txt"].data, "accent");
    EXPECT_EQ(entries["to-x"].data, "deep");
    EXPECT_TRUE(entries["empty/"].folder);
}

TEST(ZipStreamTest, StopsWithAnErrorPastTheEntryLimit) {
    platform::testing::ScratchFolder scratch("zalvo-zip");
    for (int i = 0; i < 5; ++i) {
        std::ofstream(fs::path(scratch.path()) / ("f" + std::to_string(i))) << i;
    }
    ZipSource source;
    source.folderFd = ::open(scratch.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    source.folder = scratch.path();
    source.resource = "\\";
    source.maxEntries = 4;
    source.allowed = [](const std::string&, const std::string&, bool) { return true; };
    std::string why;
    source.failed = [&](const std::string& text) { why = text; };
    ZipStream stream(std::move(source));
    bool failed = false;
    readAll(stream, 65536, &failed);
    EXPECT_TRUE(failed);
    EXPECT_NE(why.find("more than 4 entries"), std::string::npos) << why;
}

}  // namespace
}  // namespace zalvo::server
