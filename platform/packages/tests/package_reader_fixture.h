#pragma once
// What the package reader's tests share: packages made with the writer in a scratch folder, a
// reader, and helpers that damage or read a package's bytes.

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

namespace package_testing {

namespace packages = platform::packages;
using packages::PackageEntry;
using platform::testing::errorOf;

inline std::string textOf(const packages::Bytes& bytes) {
    return {bytes.begin(), bytes.end()};
}

// Text that deflates well, so that its compressed stream is long enough to damage.
inline std::string longText() {
    std::string text;
    for (int i = 0; i < 2000; ++i) {
        text += "line " + std::to_string(i) + " of a text that repeats itself\n";
    }
    return text;
}

// The package `bytes` with the uncompressed size of its entries, in the local headers and
// the central directory alike, set to `size`: a directory that lies consistently.
inline std::string claimingSize(std::string bytes, uint32_t size) {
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
inline std::string readRange(packages::EntryStream& stream, uint64_t offset, size_t length,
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

}  // namespace package_testing
