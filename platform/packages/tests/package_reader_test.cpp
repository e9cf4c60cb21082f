// The package reader on archives made here: with the writer, with libzip directly (folders,
// names the writer refuses) and by damaging the bytes of good ones.

#include "package_reader_fixture.h"

namespace {

using namespace package_testing;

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

}  // namespace
