#pragma once
// One opened package: the libzip handle and the directory parsed from it. Archives are
// shared through the cache of opened packages; their directory never changes after the
// open, and reading file data is serialised, since a libzip handle is not thread-safe.

#include <sys/types.h>
#include <zip.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/errors.h"
#include "platform/packages/package_reader.h"

namespace platform::packages {

// What identifies one state of a package file: a change to the file gives a new key.
struct FileKey {
    std::string path;
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    int64_t modifiedSeconds = 0;
    int64_t modifiedNanoseconds = 0;
    bool operator==(const FileKey&) const = default;
};

class Archive {
  public:
    // Opens and parses the package at `path`, or takes the cached archive when the file is
    // unchanged. Errors as IPackageReader::OpenPackage.
    static std::shared_ptr<Archive> open(const std::string& path);

    Archive(FileKey key, zip_t* zip);
    ~Archive();
    Archive(const Archive&) = delete;
    Archive& operator=(const Archive&) = delete;

    const FileKey& key() const { return key_; }
    const std::string& path() const { return key_.path; }
    const std::string& title() const { return title_; }
    int32_t fileCount() const { return static_cast<int32_t>(files_.size()); }
    // Files are numbered 1 ... fileCount(); the callers check the number.
    const std::string& fileName(int32_t index) const { return files_[index - 1].name; }
    int64_t fileSize(int32_t index) const { return files_[index - 1].size; }
    // 0 when no file has that name.
    int32_t find(const std::string& name) const;
    // The file's bytes, checked against its size and checksum; error 7 when the file is
    // larger than `limit`.
    Bytes read(int32_t index, int64_t limit, const char* source) const;
    // The bytes of a small file, read and checked once and then kept with the archive (which
    // stands for one state of the package), or nullptr for a file too large to keep, one
    // that fails to read (its stream reports why), or when the archive keeps enough already.
    // The bytes stay with the archive as long as it lives; once kept, they are found without
    // a lock.
    const Bytes* kept(int32_t index) const;
    // The file as a stream that holds this archive open.
    static std::shared_ptr<EntryStream> stream(const std::shared_ptr<const Archive>& archive,
                                               int32_t index, const char* source);

  private:
    struct File {
        zip_uint64_t entry;  // the entry's index in the archive
        std::string name;
        int64_t size;
        uint64_t compressedSize;
        int32_t method;  // ZIP_CM_*
        uint32_t crc;
        bool encrypted;
        std::string identity;  // the state of the package and the entry (EntryStream)
    };
    class Stream;
    // Error 321 when the sizes the directory gives cannot both be right.
    void checkSizes(const File& file, const char* source) const;
    // checkSizes, and error 321 for an entry that is encrypted or compressed by a method
    // libzip cannot read.
    void checkReadable(const File& file, const char* source) const;
    // The entry opened for reading (the caller holds readMutex_).
    zip_file_t* openEntry(const File& file, const char* source) const;
    // Reads the title and the list of files from the directory.
    void parse();

    FileKey key_;
    zip_t* zip_;
    std::string title_;
    std::vector<File> files_;
    std::unordered_map<std::string, int32_t> byName_;
    mutable std::mutex readMutex_;
    mutable std::mutex keptMutex_;  // taken to keep a file's bytes
    // Per file (index - 1), its kept bytes or nullptr; made once the directory is read.
    std::unique_ptr<std::atomic<const Bytes*>[]> keptSlots_;
    mutable std::vector<std::unique_ptr<const Bytes>> kept_;  // what the slots point to
    mutable size_t keptBytes_ = 0;
};

// The place an error description names: the package, or the package and the entry.
std::string where(const std::string& package, const std::string& entry);
// A platform::Error for a libzip failure on `package` (and `entry` when not empty).
Error zipError(const char* source, const std::string& package, const std::string& entry,
               const zip_error_t* error);
// A platform::Error 321 saying `reason`.
Error formatError(const char* source, const std::string& package, const std::string& entry,
                  const std::string& reason);

}  // namespace platform::packages
