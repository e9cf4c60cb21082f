#pragma once
// A folder and everything below it as one zip archive, made while it is read: entries are
// stored (not compressed), with zip64 records past 4 GiB, and the archive is written by
// libarchive into a buffer of a few hundred KiB that the reader empties. No temporary file;
// memory grows only with the central directory (a small record per entry, bounded by a
// maximum count of entries).

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "core/body_stream.h"

namespace zalvo::server {

struct ZipSource {
    int folderFd = -1;     // the folder, opened; the stream owns it
    std::string folder;    // its local path, for links' real paths and messages
    std::string resource;  // its resource ("\" form, trailing "\")
    // Whether an entry goes into the archive: its resource (a folder's with a trailing "\")
    // and, for a symbolic link, the real path it leads to ("" otherwise).
    std::function<bool(const std::string& resource, const std::string& realPath, bool isFolder)>
        allowed;
    size_t maxEntries = 100000;
    size_t maxDepth = 64;
    // Called once when the archive cannot be finished (the connection is then cut).
    std::function<void(const std::string& why)> failed;
};

class ZipStream : public BodyStream {
  public:
    explicit ZipStream(ZipSource source);
    ~ZipStream() override;
    ZipStream(const ZipStream&) = delete;
    ZipStream& operator=(const ZipStream&) = delete;

    ssize_t read(char* buffer, size_t size) override;

    // Bytes handed out so far.
    uint64_t produced() const { return produced_; }

  private:
    struct State;
    std::unique_ptr<State> state_;
    uint64_t produced_ = 0;
};

}  // namespace zalvo::server
