#pragma once
// A short cache of small files' bytes, so that a file asked for again and again is not opened,
// measured, read and closed for every request. Every use checks the file on disk again with
// one lstat (and one for each folder between the folder it is served from and the file): a
// file written, replaced, removed or given other permissions since is read afresh, and a
// folder on the way that became a link is noticed. It holds no descriptors, only bytes, within
// bounds on the entries, the size of one file and the bytes in all.

#include <sys/stat.h>

#include <chrono>
#include <cstddef>
#include <list>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace zalvo::server {

struct SmallFileLimits {
    size_t entries = 1024;
    size_t fileBytes = 16 * 1024;
    size_t totalBytes = 4 * 1024 * 1024;  // the files' bytes and their paths
    // A file whose change time is less than this before the time it is read is not kept: a
    // later change within the file system's time step would leave its times as they were.
    // Times with sub-second parts come from file systems with steps far below `settle`; times
    // in whole seconds may come from one that keeps whole (or even two) seconds.
    std::chrono::nanoseconds settle = std::chrono::milliseconds(100);
    std::chrono::nanoseconds settleWholeSeconds = std::chrono::seconds(3);
};

// The limits for `totalBytes` in all (0: nothing is kept), the others as they are.
SmallFileLimits keptFileLimits(size_t totalBytes);

// A kept file: its bytes, and what it measured when they were read.
struct CachedFile {
    std::shared_ptr<const std::string> bytes;
    struct stat st {};
};

class SmallFileCache {
  public:
    explicit SmallFileCache(SmallFileLimits limits = {}) : limits_(limits) {}

    // The file at `path` as it was kept, when it still is the same file, unchanged, reached
    // through the same folders; otherwise it is forgotten.
    std::optional<CachedFile> find(const std::string& path);
    // Reads and keeps a regular file that was just opened at `path` without following links
    // (`fd`, measured as `st`) when it is small and settled. `baseLength` is the length of the
    // folder it is served from, a prefix of `path`: the folders below it are checked on every
    // use. The bytes kept, or nullptr when the file is not kept.
    std::shared_ptr<const std::string> keep(const std::string& path, size_t baseLength, int fd,
                                            const struct stat& st);

    // Whether a copy of `path` is held, unchecked (no system call).
    bool holds(const std::string& path) const;

    size_t entries() const;
    size_t bytes() const;  // what the kept files count against totalBytes

  private:
    struct Folder {
        std::string path;
        dev_t dev;
        ino_t ino;
    };
    struct Entry {
        CachedFile file;
        std::vector<Folder> folders;
        size_t cost = 0;  // what it counts against totalBytes
    };
    struct Slot {
        std::shared_ptr<const Entry> entry;
        std::list<std::string>::iterator place;  // in order_
    };

    bool stillHolds(const std::string& path, const Entry& entry, struct stat& now) const;
    void forget(const std::string& path, const Entry* entry);
    void eraseLocked(std::unordered_map<std::string, Slot>::iterator it);

    SmallFileLimits limits_;
    mutable std::shared_mutex mutex_;
    std::unordered_map<std::string, Slot> slots_;
    std::list<std::string> order_;  // oldest first, the next to go when a bound is reached
    size_t bytes_ = 0;
};

}  // namespace zalvo::server
