// A packaged file read as a stream: from any offset, from several threads at once, and on
// a directory or data that cannot be right.

#include "package_reader_fixture.h"

namespace {

using namespace package_testing;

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
