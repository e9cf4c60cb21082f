// The package reader on archives made here: with the writer, with libzip directly (folders,
// names the writer refuses) and by damaging the bytes of good ones.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zip.h>

#include <cstring>
#include <filesystem>
#include <thread>

#include "platform/files.h"
#include "platform/packages/package_reader.h"
#include "platform/packages/package_writer.h"
#include "platform/registry.h"
#include "platform/testing.h"

namespace {

namespace packages = platform::packages;
using packages::PackageEntry;
using platform::testing::errorOf;

std::string textOf(const packages::Bytes& bytes) {
    return {bytes.begin(), bytes.end()};
}

// Text that deflates well, so that its compressed stream is long enough to damage.
std::string longText() {
    std::string text;
    for (int i = 0; i < 2000; ++i) {
        text += "line " + std::to_string(i) + " of a text that repeats itself\n";
    }
    return text;
}

// The package `bytes` with the uncompressed size of its entries, in the local headers and
// the central directory alike, set to `size`: a directory that lies consistently.
std::string claimingSize(std::string bytes, uint32_t size) {
    auto patch = [&](std::string_view signature, size_t at) {
        for (size_t pos = bytes.find(signature); pos != std::string::npos;
             pos = bytes.find(signature, pos + 4)) {
            std::memcpy(bytes.data() + pos + at, &size, 4);  // little-endian, as zip is
        }
    };
    patch(std::string_view("PK\x03\x04", 4), 22);
    patch(std::string_view("PK\x01\x02", 4), 24);
    return bytes;
}

// Reads `length` bytes from `offset` with readAt, which may give fewer at a time.
std::string readRange(packages::EntryStream& stream, uint64_t offset, size_t length,
                      size_t piece = 4096) {
    std::string out;
    while (out.size() < length) {
        std::string buffer(std::min(piece, length - out.size()), '\0');
        size_t n = stream.readAt(offset + out.size(), reinterpret_cast<uint8_t*>(buffer.data()),
                                 buffer.size());
        EXPECT_GT(n, 0u);
        out.append(buffer, 0, n);
    }
    return out;
}

class PackageReader : public ::testing::Test {
  protected:
    std::string path(const std::string& name) const { return (folder.path() / name).string(); }

    // Writes a package with the writer and returns its path.
    std::string make(const std::string& name, const std::string& title,
                     const std::vector<PackageEntry>& entries) const {
        packages::writePackage(path(name), title, entries);
        return path(name);
    }

    // The title, then each file's name and bytes, as one text.
    static std::string contents(packages::IPackageReader& reader) {
        std::string title, text;
        reader.GetTitle(title);
        text = "[" + title + "]";
        int32_t count = 0;
        reader.GetFileCount(count);
        for (int32_t i = 1; i <= count; ++i) {
            std::string name;
            packages::Bytes data;
            reader.GetFileName(i, name);
            reader.GetFileData(i, data);
            text += " " + name + "=" + textOf(data);
        }
        return text;
    }

    std::string open(const std::string& package) {
        int32_t result = 0;
        reader->OpenPackage(package, result);
        EXPECT_EQ(result, 1);
        return contents(*reader);
    }

    platform::testing::ScratchFolder folder{"packages-test"};
    std::shared_ptr<packages::IPackageReader> reader = packages::newPackageReader();
};

TEST_F(PackageReader, IsCreatableByItsClassIdentifier) {
    auto object = platform::Registry::instance().create(packages::CLSID_PackageReader.text());
    auto created = platform::queryAs<packages::IPackageReader>(object, packages::IID_PackageReader);
    ASSERT_NE(created, nullptr);
    std::string package = make("a.plix", "T", {{"a.txt", "", "A", false}});
    int32_t result = 0;
    created->OpenPackage(package, result);
    EXPECT_EQ(contents(*created), "[T] a.txt=A");
}

TEST_F(PackageReader, ReadsTitleNamesAndBytesInArchiveOrder) {
    std::string binary("\0\x01\xFF\r\n", 5);
    struct Case {
        std::string title;
        std::vector<PackageEntry> entries;
        std::string want;
    };
    const std::vector<Case> cases = {
        {"Docs \xC3\xA9t\xC3\xA9",
         {{"b.txt", "", "B", false}, {"a.txt", "", "", true}},
         "[Docs \xC3\xA9t\xC3\xA9] b.txt=B a.txt="},
        {"",
         {{"with space.htm", "", "<p>", true}, {"\xC3\xBC\xE2\x82\xAC.txt", "", "u", false}},
         "[] with space.htm=<p> \xC3\xBC\xE2\x82\xAC.txt=u"},
        {"stored and deflated",
         {{"s.bin", "", binary, true}, {"d.bin", "", binary, false}, {"sub/x", "", "x", false}},
         "[stored and deflated] s.bin=" + binary + " d.bin=" + binary + " sub/x=x"},
        {"empty", {}, "[empty]"},
        {"", {}, "[]"},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.want);
        EXPECT_EQ(open(make("case" + std::to_string(++n) + ".plix", c.title, c.entries)), c.want);
    }
    // A large deflated entry comes back whole.
    EXPECT_EQ(open(make("long.plix", "", {{"long.txt", "", longText(), false}})),
              "[] long.txt=" + longText());
}

TEST_F(PackageReader, SkipsFoldersAndKeepsNamesAsStored) {
    std::string package = path("made-with-libzip.plix");
    int code = 0;
    zip_t* zip = zip_open(package.c_str(), ZIP_CREATE | ZIP_EXCL, &code);
    ASSERT_NE(zip, nullptr);
    auto add = [&](const char* name, const char* text) {
        zip_source_t* source = zip_source_buffer(zip, text, std::strlen(text), 0);
        ASSERT_GE(zip_file_add(zip, name, source, 0), 0);
    };
    ASSERT_GE(zip_dir_add(zip, "docs", 0), 0);
    add("docs/a.txt", "1");
    add("dux", "2");
    ASSERT_GE(zip_dir_add(zip, "empty", 0), 0);
    add("<b>\"&'.txt", "3");
    add("Top.txt", "4");
    add("dup", "5");
    ASSERT_EQ(zip_close(zip), 0);
    // libzip adds no second entry of a name: rename one in its local and central headers.
    std::string bytes = platform::readFile(package);
    for (size_t at = 0; (at = bytes.find("dux", at)) != std::string::npos; at += 3) {
        bytes.replace(at, 3, "dup");
    }
    platform::writeFileAtomic(package, bytes);

    EXPECT_EQ(open(package), "[] docs/a.txt=1 dup=2 <b>\"&'.txt=3 Top.txt=4 dup=5");
    int32_t index = -1;
    for (auto [name, want] : std::vector<std::pair<std::string, int32_t>>{{"docs/a.txt", 1},
                                                                          {"<b>\"&'.txt", 3},
                                                                          {"dup", 2},
                                                                          {"Top.txt", 4},
                                                                          {"top.txt", 0},
                                                                          {"docs", 0},
                                                                          {"docs/", 0},
                                                                          {"", 0},
                                                                          {"DOCS/A.TXT", 0}}) {
        reader->FindFile(name, index);
        EXPECT_EQ(index, want) << name;
    }
}

TEST_F(PackageReader, RefusesDamagedArchivesWithErrorsNamingPackageAndEntry) {
    std::string good = platform::readFile(make(
        "good.plix", "title",
        {{"stored.txt", "", "STORED-DATA-HERE", true}, {"packed.txt", "", longText(), false}}));
    auto damaged = [&](const std::string& name, auto&& change) {
        std::string bytes = good;
        change(bytes);
        folder.write(name, bytes);
        return path(name);
    };
    size_t storedAt = good.find("STORED-DATA-HERE");
    ASSERT_NE(storedAt, std::string::npos);
    size_t packedAt = good.find("packed.txt") + 10;  // its local header's name, then its data

    struct Case {
        std::string package;
        std::string entry;  // empty: opening fails; otherwise reading this entry fails
        int32_t number;
        std::string reason;
    };
    folder.write("text.plix", "just some text, not an archive at all");
    folder.write("empty.plix", "");
    std::filesystem::create_directory(path("folder.plix"));
    const std::vector<Case> cases = {
        {path("missing.plix"), "", platform::err::FileNotFound, "missing.plix"},
        {path("folder.plix"), "", platform::err::PathFileAccess, "not a regular file"},
        {path("text.plix"), "", platform::err::InvalidFileFormat, "not a zip archive"},
        {path("empty.plix"), "", platform::err::InvalidFileFormat, "empty"},
        {damaged("half.plix", [](std::string& b) { b.resize(b.size() / 2); }), "",
         platform::err::InvalidFileFormat, ""},
        {damaged("no-end.plix", [](std::string& b) { b.resize(b.size() - 10); }), "",
         platform::err::InvalidFileFormat, ""},
        {damaged("checksum.plix", [&](std::string& b) { b[storedAt + 3] ^= 1; }), "stored.txt",
         platform::err::InvalidFileFormat, "checksum"},
        {damaged("deflate.plix",
                 [&](std::string& b) {
                     for (size_t i = packedAt + 100; i < packedAt + 140; ++i) {
                         b[i] = static_cast<char>(b[i] ^ 0x5A);
                     }
                 }),
         "packed.txt", platform::err::InvalidFileFormat, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.package);
        int32_t result = 0;
        try {
            reader->OpenPackage(c.package, result);
            ASSERT_FALSE(c.entry.empty()) << "opened";
            int32_t index = 0;
            reader->FindFile(c.entry, index);
            ASSERT_GT(index, 0);
            packages::Bytes data;
            reader->GetFileData(index, data);
            ADD_FAILURE() << "read " << data.size() << " bytes";
        } catch (const platform::Error& e) {
            EXPECT_EQ(e.number(), c.number) << e.description();
            EXPECT_NE(e.description().find(c.package), std::string::npos) << e.description();
            EXPECT_NE(e.description().find(c.entry), std::string::npos) << e.description();
            EXPECT_NE(e.description().find(c.reason), std::string::npos) << e.description();
        }
        // Whatever was open before is closed.
        reader->ClosePackage(result);
        EXPECT_EQ(result, c.entry.empty() ? 0 : 1);
    }
    // The other entry of a package with one damaged entry still reads.
    int32_t result = 0;
    reader->OpenPackage(path("checksum.plix"), result);
    packages::Bytes data;
    reader->GetFileData(2, data);
    EXPECT_EQ(textOf(data), longText());
}

TEST_F(PackageReader, HandsOutNoFileLargerThanTheLimit) {
    std::string package = make(
        "sizes.plix", "", {{"ten", "", "0123456789", false}, {"eleven", "", "0123456789A", true}});
    int32_t result = 0;
    reader->OpenPackage(package, result);
    reader->SetSizeLimit(10, result);
    packages::Bytes data;
    reader->GetFileData(1, data);
    EXPECT_EQ(textOf(data), "0123456789");
    try {
        reader->GetFileData(2, data);
        ADD_FAILURE() << "no error";
    } catch (const platform::Error& e) {
        EXPECT_EQ(e.number(), platform::err::OutOfMemory);
        EXPECT_NE(e.description().find(package + ": eleven: 11 bytes"), std::string::npos)
            << e.description();
    }
    int64_t size = 0;
    reader->GetFileSize(2, size);
    EXPECT_EQ(size, 11);
    EXPECT_EQ(errorOf([&] { reader->SetSizeLimit(-1, result); }), platform::err::InvalidCall);
}

TEST_F(PackageReader, RefusesIndexesOutOfRangeAndCallsWithoutAPackage) {
    int32_t n = 0;
    std::string name;
    packages::Bytes data;
    int64_t size = 0;
    EXPECT_EQ(errorOf([&] { reader->GetFileCount(n); }), platform::err::ObjectNotSet);
    EXPECT_EQ(errorOf([&] { reader->FindFile("a", n); }), platform::err::ObjectNotSet);
    reader->ClosePackage(n);
    EXPECT_EQ(n, 0);
    reader->OpenPackage(make("one.plix", "", {{"a", "", "A", false}}), n);
    for (int32_t index : {0, -1, 2, INT32_MAX}) {
        EXPECT_EQ(errorOf([&] { reader->GetFileName(index, name); }),
                  platform::err::SubscriptOutOfRange);
        EXPECT_EQ(errorOf([&] { reader->GetFileData(index, data); }),
                  platform::err::SubscriptOutOfRange);
        EXPECT_EQ(errorOf([&] { reader->GetFileSize(index, size); }),
                  platform::err::SubscriptOutOfRange);
    }
    reader->ClosePackage(n);
    EXPECT_EQ(n, 1);
    EXPECT_EQ(errorOf([&] { reader->GetTitle(name); }), platform::err::ObjectNotSet);
}

TEST_F(PackageReader, ReadsTheDirectoryOfAnUnchangedPackageOnce) {
    std::string package = make("p.plix", "first", {{"a", "", "1", false}});
    uint64_t before = packages::directoryReads();
    EXPECT_EQ(open(package), "[first] a=1");
    EXPECT_EQ(open(package), "[first] a=1");
    auto other = packages::newPackageReader();
    int32_t result = 0;
    other->OpenPackage(package, result);
    EXPECT_EQ(packages::directoryReads(), before + 1);

    // Replaced by another file (a new inode): read anew; the reader that holds the old one
    // still reads the old content.
    packages::writePackage(package, "second", {{"b", "", "2", false}});
    EXPECT_EQ(open(package), "[second] b=2");
    EXPECT_EQ(contents(*other), "[first] a=1");
    EXPECT_EQ(packages::directoryReads(), before + 2);

    // Rewritten in place (same inode, other size and time): read anew.
    std::string replacement = path("replacement.plix");
    packages::writePackage(replacement, "third", {{"c", "", "33", false}});
    struct stat was {};
    ASSERT_EQ(::stat(package.c_str(), &was), 0);
    folder.write("p.plix", platform::readFile(replacement));
    struct stat now {};
    ASSERT_EQ(::stat(package.c_str(), &now), 0);
    ASSERT_EQ(was.st_ino, now.st_ino);
    EXPECT_EQ(open(package), "[third] c=33");
    EXPECT_EQ(packages::directoryReads(), before + 3);

    packages::clearPackageCache();
    EXPECT_EQ(open(package), "[third] c=33");
    EXPECT_EQ(packages::directoryReads(), before + 4);
}

TEST_F(PackageReader, StreamsStoredAndCompressedFilesFromAnyOffset) {
    const std::string text = longText();
    std::string package =
        make("s.plix", "", {{"stored", "", text, true}, {"packed", "", text, false}});
    int32_t result = 0;
    reader->OpenPackage(package, result);
    std::vector<std::string> identities;
    for (int32_t index : {1, 2}) {
        SCOPED_TRACE(index);
        std::shared_ptr<packages::EntryStream> stream;
        reader->OpenFileStream(index, stream);
        ASSERT_NE(stream, nullptr);
        EXPECT_EQ(stream->size(), text.size());
        identities.push_back(stream->identity());
        // Forward, backward, far ahead, the last byte, and back to the start.
        for (uint64_t offset : {uint64_t{0}, uint64_t{1000}, uint64_t{50}, uint64_t{70000},
                                uint64_t{text.size() - 1}, uint64_t{0}}) {
            size_t length = std::min<size_t>(5000, text.size() - offset);
            EXPECT_EQ(readRange(*stream, offset, length), text.substr(offset, length)) << offset;
        }
        EXPECT_EQ(readRange(*stream, 0, text.size(), 7777), text);
        EXPECT_EQ(errorOf([&] {
                      uint8_t byte;
                      stream->readAt(text.size(), &byte, 1);
                  }),
                  platform::err::InvalidCall);
    }
    EXPECT_NE(identities[0], identities[1]);
    // The stream outlives the reader and its cache: it holds the archive.
    std::shared_ptr<packages::EntryStream> kept;
    reader->OpenFileStream(2, kept);
    reader->ClosePackage(result);
    packages::clearPackageCache();
    EXPECT_EQ(readRange(*kept, 100, 10), text.substr(100, 10));
    // A package written anew gives its files other identities.
    packages::writePackage(package, "", {{"stored", "", text, true}});
    reader->OpenPackage(package, result);
    std::shared_ptr<packages::EntryStream> again;
    reader->OpenFileStream(1, again);
    EXPECT_NE(again->identity(), identities[0]);
    EXPECT_EQ(errorOf([&] { reader->OpenFileStream(2, again); }),
              platform::err::SubscriptOutOfRange);
}

TEST_F(PackageReader, StreamsOfOnePackageReadAtOnceFromSeveralThreads) {
    const std::string text = longText();
    std::string package =
        make("t.plix", "", {{"stored", "", text, true}, {"packed", "", text, false}});
    std::vector<std::string> got(6);
    std::vector<std::thread> threads;
    for (size_t t = 0; t < got.size(); ++t) {
        threads.emplace_back([&, t] {
            auto own = packages::newPackageReader();
            int32_t result = 0;
            own->OpenPackage(package, result);
            std::shared_ptr<packages::EntryStream> stream;
            own->OpenFileStream(static_cast<int32_t>(t % 2) + 1, stream);
            got[t] = readRange(*stream, 0, text.size(), 1000 + t * 517);
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    for (const auto& bytes : got) {
        EXPECT_TRUE(bytes == text);
    }
}

TEST_F(PackageReader, ADirectoryWhoseSizesCannotBeRightIsRefusedBeforeAnyRead) {
    // 222 bytes of package claiming a file of 511 MiB: nothing is allocated or zeroed for it.
    std::string small = platform::readFile(
        make("small.plix", "", {{"packed", "", "tiny", false}, {"stored", "", "tiny", true}}));
    folder.write("lying.plix", claimingSize(small, 511u * 1024 * 1024));
    int32_t result = 0;
    reader->OpenPackage(path("lying.plix"), result);
    for (int32_t index : {1, 2}) {
        SCOPED_TRACE(index);
        int64_t size = 0;
        reader->GetFileSize(index, size);
        EXPECT_EQ(size, 511 * 1024 * 1024);
        std::shared_ptr<packages::EntryStream> stream;
        packages::Bytes data;
        for (auto&& call :
             std::vector<std::function<void()>>{[&] { reader->OpenFileStream(index, stream); },
                                                [&] { reader->GetFileData(index, data); }}) {
            try {
                call();
                ADD_FAILURE() << "no error";
            } catch (const platform::Error& e) {
                EXPECT_EQ(e.number(), platform::err::InvalidFileFormat);
                EXPECT_NE(e.description().find("sizes do not agree"), std::string::npos)
                    << e.description();
            }
        }
    }
    // A directory that claims less than the data holds is caught at the end of the data.
    folder.write("short.plix", claimingSize(small, 3));
    reader->OpenPackage(path("short.plix"), result);
    std::shared_ptr<packages::EntryStream> stream;
    reader->OpenFileStream(1, stream);
    uint8_t bytes[8];
    EXPECT_EQ(errorOf([&] { stream->readAt(0, bytes, sizeof bytes); }),
              platform::err::InvalidFileFormat);
}

TEST_F(PackageReader, AStreamNeverEndsCleanlyOnDataThatFailsItsChecksum) {
    std::string good =
        platform::readFile(make("good.plix", "", {{"stored.txt", "", "STORED-DATA-HERE", true}}));
    size_t at = good.find("STORED-DATA-HERE");
    ASSERT_NE(at, std::string::npos);
    good[at + 3] ^= 1;
    folder.write("bad.plix", good);
    int32_t result = 0;
    reader->OpenPackage(path("bad.plix"), result);
    std::shared_ptr<packages::EntryStream> stream;
    reader->OpenFileStream(1, stream);
    // The first bytes come as they lie (damaged); the piece that reaches the end fails.
    EXPECT_EQ(readRange(*stream, 0, 4), "STOS");
    uint8_t rest[12];
    try {
        stream->readAt(4, rest, sizeof rest);
        ADD_FAILURE() << "no error";
    } catch (const platform::Error& e) {
        EXPECT_EQ(e.number(), platform::err::InvalidFileFormat);
        EXPECT_NE(e.description().find("checksum"), std::string::npos) << e.description();
    }
}

}  // namespace
