#include "archive.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <limits>
#include <list>

namespace platform::packages {
namespace {

// Packages kept open with their parsed directories; each holds one file descriptor.
constexpr size_t kCacheCapacity = 16;

std::atomic<uint64_t> directoryReadCount{0};

class Cache {
  public:
    // The archive of the package at `path` in the state `now`, if one is kept.
    std::shared_ptr<Archive> find(const std::string& path, const struct stat& now) {
        std::lock_guard lock(mutex_);
        for (auto it = archives_.begin(); it != archives_.end(); ++it) {
            const FileKey& k = (*it)->key();
            if (k.inode == now.st_ino && k.device == now.st_dev && k.size == now.st_size &&
                k.modifiedSeconds == now.st_mtim.tv_sec &&
                k.modifiedNanoseconds == now.st_mtim.tv_nsec && k.path == path) {
                archives_.splice(archives_.begin(), archives_, it);
                return archives_.front();
            }
        }
        return nullptr;
    }
    // Keeps `archive` as the newest entry, in place of any older state of its file.
    void put(const std::shared_ptr<Archive>& archive) {
        std::lock_guard lock(mutex_);
        archives_.remove_if([&](const auto& a) { return a->path() == archive->path(); });
        archives_.push_front(archive);
        if (archives_.size() > kCacheCapacity) {
            archives_.pop_back();
        }
    }
    void clear() {
        std::lock_guard lock(mutex_);
        archives_.clear();
    }

  private:
    std::mutex mutex_;
    std::list<std::shared_ptr<Archive>> archives_;  // the most recently used first
};

Cache& cache() {
    static Cache instance;
    return instance;
}

// Closes a descriptor that libzip did not take over.
struct FdGuard {
    int fd;
    ~FdGuard() {
        if (fd >= 0) {
            ::close(fd);
        }
    }
};

}  // namespace

std::shared_ptr<Archive> Archive::open(const std::string& path) {
    constexpr const char* kSource = "OpenPackage";
    // An unchanged package is found by its state alone, without opening the file.
    struct stat now {};
    if (::stat(path.c_str(), &now) == 0 && S_ISREG(now.st_mode)) {
        if (auto cached = cache().find(path, now)) {
            return cached;
        }
    }
    // Non-blocking, so that a FIFO in a package's place cannot hold the caller.
    FdGuard guard{::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)};
    if (guard.fd < 0) {
        throw fileError(errno, kSource, path);
    }
    struct stat st {};
    if (::fstat(guard.fd, &st) != 0) {
        throw fileError(errno, kSource, path);
    }
    if (!S_ISREG(st.st_mode)) {
        throw Error(
            err::PathFileAccess, kSource,
            std::string(describeError(err::PathFileAccess)) + ": " + path + ": not a regular file");
    }
    if (auto cached = cache().find(path, st)) {
        return cached;
    }
    FileKey key{path, st.st_dev, st.st_ino, st.st_size, st.st_mtim.tv_sec, st.st_mtim.tv_nsec};
    // libzip takes an empty file for an empty archive; it is no package.
    if (st.st_size == 0) {
        throw formatError(kSource, path, "", "the file is empty");
    }
    int code = 0;
    zip_t* zip = zip_fdopen(guard.fd, ZIP_RDONLY, &code);
    if (zip == nullptr) {
        zip_error_t error;
        zip_error_init_with_code(&error, code);
        Error e = zipError(kSource, path, "", &error);
        zip_error_fini(&error);
        throw e;
    }
    guard.fd = -1;  // the archive owns the file now
    ++directoryReadCount;
    auto archive = std::make_shared<Archive>(std::move(key), zip);
    archive->parse();
    cache().put(archive);
    return archive;
}

Archive::Archive(FileKey key, zip_t* zip) : key_(std::move(key)), zip_(zip) {}

Archive::~Archive() {
    zip_discard(zip_);
}

void Archive::parse() {
    constexpr const char* kSource = "OpenPackage";
    int length = 0;
    if (const char* comment = zip_get_archive_comment(zip_, &length, ZIP_FL_ENC_GUESS)) {
        title_.assign(comment, static_cast<size_t>(length));
    }
    const FileKey& k = key_;
    const std::string state = std::to_string(k.device) + "-" + std::to_string(k.inode) + "-" +
                              std::to_string(k.size) + "-" + std::to_string(k.modifiedSeconds) +
                              "." + std::to_string(k.modifiedNanoseconds) + "-";
    zip_int64_t count = zip_get_num_entries(zip_, 0);
    if (count < 0) {
        throw zipError(kSource, path(), "", zip_get_error(zip_));
    }
    for (zip_int64_t i = 0; i < count; ++i) {
        auto entry = static_cast<zip_uint64_t>(i);
        zip_stat_t st;
        zip_stat_init(&st);
        if (zip_stat_index(zip_, entry, ZIP_FL_ENC_GUESS, &st) != 0 ||
            (st.valid & ZIP_STAT_NAME) == 0) {
            throw zipError(kSource, path(), "", zip_get_error(zip_));
        }
        std::string name = st.name;
        if (!name.empty() && name.back() == '/') {
            continue;  // a folder
        }
        if ((st.valid & ZIP_STAT_SIZE) == 0 ||
            st.size > static_cast<zip_uint64_t>(std::numeric_limits<int64_t>::max())) {
            throw formatError(kSource, path(), name, "the entry has no valid size");
        }
        if (files_.size() == static_cast<size_t>(std::numeric_limits<int32_t>::max())) {
            throw Error(
                err::Overflow, kSource,
                std::string(describeError(err::Overflow)) + ": " + path() + ": too many files");
        }
        uint64_t compressed = (st.valid & ZIP_STAT_COMP_SIZE) ? st.comp_size : 0;
        int32_t method = (st.valid & ZIP_STAT_COMP_METHOD) ? st.comp_method : ZIP_CM_DEFAULT;
        uint32_t crc = (st.valid & ZIP_STAT_CRC) ? st.crc : 0;
        bool encrypted =
            (st.valid & ZIP_STAT_ENCRYPTION_METHOD) != 0 && st.encryption_method != ZIP_EM_NONE;
        files_.push_back({entry, name, static_cast<int64_t>(st.size), compressed, method, crc,
                          encrypted, state + std::to_string(entry) + "-" + std::to_string(crc)});
        byName_.emplace(std::move(name), static_cast<int32_t>(files_.size()));
    }
    keptSlots_ = std::make_unique<std::atomic<const Bytes*>[]>(files_.size());
}

int32_t Archive::find(const std::string& name) const {
    auto it = byName_.find(name);
    return it == byName_.end() ? 0 : it->second;
}

void Archive::checkSizes(const File& file, const char* source) const {
    // Deflate makes at most about 1,032 bytes of one: a larger claim is a damaged or hostile
    // directory, refused before anything is read or allocated for it.
    constexpr uint64_t kMostDeflateRatio = 1032;
    auto size = static_cast<uint64_t>(file.size);
    bool possible = true;
    if (file.method == ZIP_CM_STORE) {
        possible = size == file.compressedSize;
    } else if (file.method == ZIP_CM_DEFLATE) {
        possible = size / kMostDeflateRatio <= file.compressedSize;
    }
    if (!possible) {
        throw formatError(source, path(), file.name,
                          "its sizes do not agree (" + std::to_string(file.size) + " bytes from " +
                              std::to_string(file.compressedSize) + ")");
    }
}

void Archive::checkReadable(const File& file, const char* source) const {
    checkSizes(file, source);
    if (file.encrypted) {
        throw formatError(source, path(), file.name, "the entry is encrypted");
    }
    if (!zip_compression_method_supported(file.method, 0)) {
        throw formatError(source, path(), file.name, "the compression method is not supported");
    }
}

zip_file_t* Archive::openEntry(const File& file, const char* source) const {
    zip_file_t* handle = zip_fopen_index(zip_, file.entry, 0);
    if (handle == nullptr) {
        throw zipError(source, path(), file.name, zip_get_error(zip_));
    }
    return handle;
}

Bytes Archive::read(int32_t index, int64_t limit, const char* source) const {
    const File& file = files_[index - 1];
    if (file.size > limit) {
        throw Error(err::OutOfMemory, source,
                    std::string(describeError(err::OutOfMemory)) + ": " + where(path(), file.name) +
                        ": " + std::to_string(file.size) + " bytes, more than the limit of " +
                        std::to_string(limit));
    }
    checkSizes(file, source);
    std::lock_guard lock(readMutex_);
    struct Closer {
        zip_file_t* handle;
        ~Closer() { zip_fclose(handle); }
    } closer{openEntry(file, source)};

    // The buffer grows with the data that really comes, never ahead of it from the size
    // the directory claims.
    constexpr size_t kPiece = 256 * 1024;
    auto size = static_cast<size_t>(file.size);
    Bytes data;
    size_t got = 0;
    while (got < size) {
        size_t want = std::min(kPiece, size - got);
        data.resize(got + want);
        zip_int64_t n = zip_fread(closer.handle, data.data() + got, want);
        if (n < 0) {
            throw zipError(source, path(), file.name, zip_file_get_error(closer.handle));
        }
        if (n == 0) {
            throw formatError(source, path(), file.name, "the data is shorter than its size");
        }
        got += static_cast<size_t>(n);
    }
    data.resize(got);
    // The read that meets the end of the data is the one that checks the checksum.
    uint8_t extra = 0;
    zip_int64_t n = zip_fread(closer.handle, &extra, 1);
    if (n < 0) {
        throw zipError(source, path(), file.name, zip_file_get_error(closer.handle));
    }
    if (n > 0) {
        throw formatError(source, path(), file.name, "the data is longer than its size");
    }
    return data;
}

const Bytes* Archive::kept(int32_t index) const {
    // Small files only, and a bounded total per archive, so that a package of many files
    // served one by one keeps no more than this in memory.
    constexpr int64_t kMostKeptFile = 64 * 1024;
    constexpr size_t kMostKeptBytes = 4 * 1024 * 1024;
    std::atomic<const Bytes*>& slot = keptSlots_[static_cast<size_t>(index) - 1];
    if (const Bytes* bytes = slot.load(std::memory_order_acquire)) {
        return bytes;
    }
    const File& file = files_[index - 1];
    if (file.size > kMostKeptFile) {
        return nullptr;
    }
    {
        std::lock_guard lock(keptMutex_);
        if (keptBytes_ + static_cast<size_t>(file.size) > kMostKeptBytes) {
            return nullptr;
        }
    }
    std::unique_ptr<const Bytes> bytes;
    try {
        checkReadable(file, "ReadFileStream");
        bytes = std::make_unique<const Bytes>(read(index, kMostKeptFile, "ReadFileStream"));
    } catch (const Error&) {
        return nullptr;  // read as a stream, which reports the fault where it lies
    }
    std::lock_guard lock(keptMutex_);
    // Another thread may have kept the same file meanwhile: the first one stays.
    if (const Bytes* first = slot.load(std::memory_order_acquire)) {
        return first;
    }
    keptBytes_ += bytes->size();
    kept_.push_back(std::move(bytes));
    slot.store(kept_.back().get(), std::memory_order_release);
    return kept_.back().get();
}

uint64_t directoryReads() {
    return directoryReadCount.load();
}

void clearPackageCache() {
    cache().clear();
}

}  // namespace platform::packages
