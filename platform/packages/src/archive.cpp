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
    std::shared_ptr<Archive> find(const FileKey& key) {
        std::lock_guard lock(mutex_);
        for (auto it = archives_.begin(); it != archives_.end(); ++it) {
            if ((*it)->key() == key) {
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

std::string where(const std::string& package, const std::string& entry) {
    return entry.empty() ? package : package + ": " + entry;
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

Error formatError(const char* source, const std::string& package, const std::string& entry,
                  const std::string& reason) {
    return Error(err::InvalidFileFormat, source,
                 std::string(describeError(err::InvalidFileFormat)) + ": " + where(package, entry) +
                     ": " + reason);
}

Error zipError(const char* source, const std::string& package, const std::string& entry,
               const zip_error_t* error) {
    auto* e = const_cast<zip_error_t*>(error);
    // A failing system call: the number of its errno.
    if (zip_error_system_type(e) == ZIP_ET_SYS && zip_error_code_system(e) != 0) {
        return fileError(zip_error_code_system(e), source, where(package, entry));
    }
    std::string reason;
    switch (zip_error_code_zip(e)) {
        case ZIP_ER_NOZIP:
            reason = "not a zip archive";
            break;
        case ZIP_ER_INCONS:
            reason = "the archive is inconsistent";
            break;
        case ZIP_ER_EOF:
            reason = "the archive ends early";
            break;
        case ZIP_ER_CRC:
            reason = "the data fails its checksum";
            break;
        case ZIP_ER_ZLIB:
        case ZIP_ER_COMPRESSED_DATA:
            reason = "the compressed data is damaged";
            break;
        case ZIP_ER_COMPNOTSUPP:
            reason = "the compression method is not supported";
            break;
        case ZIP_ER_ENCRNOTSUPP:
        case ZIP_ER_NOPASSWD:
        case ZIP_ER_WRONGPASSWD:
            reason = "the entry is encrypted";
            break;
        case ZIP_ER_MULTIDISK:
            reason = "archives spread over several files are not supported";
            break;
        case ZIP_ER_MEMORY:
            return Error(
                err::OutOfMemory, source,
                std::string(describeError(err::OutOfMemory)) + ": " + where(package, entry));
        case ZIP_ER_READ:
        case ZIP_ER_SEEK:
        case ZIP_ER_TELL:
            return Error(err::DeviceIO, source,
                         std::string(describeError(err::DeviceIO)) + ": " + where(package, entry) +
                             ": " + zip_error_strerror(e));
        default:
            reason = zip_error_strerror(e);
            break;
    }
    return formatError(source, package, entry, reason);
}

std::shared_ptr<Archive> Archive::open(const std::string& path) {
    constexpr const char* kSource = "OpenPackage";
    // An unchanged package is found by its state alone, without opening the file.
    struct stat now {};
    if (::stat(path.c_str(), &now) == 0 && S_ISREG(now.st_mode)) {
        FileKey key{path,        now.st_dev,         now.st_ino,
                    now.st_size, now.st_mtim.tv_sec, now.st_mtim.tv_nsec};
        if (auto cached = cache().find(key)) {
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
    FileKey key{path, st.st_dev, st.st_ino, st.st_size, st.st_mtim.tv_sec, st.st_mtim.tv_nsec};
    if (auto cached = cache().find(key)) {
        return cached;
    }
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

std::shared_ptr<const Bytes> Archive::kept(int32_t index) const {
    // Small files only, and a bounded total per archive, so that a package of many files
    // served one by one keeps no more than this in memory.
    constexpr int64_t kMostKeptFile = 64 * 1024;
    constexpr size_t kMostKeptBytes = 4 * 1024 * 1024;
    const File& file = files_[index - 1];
    if (file.size > kMostKeptFile) {
        return nullptr;
    }
    {
        std::lock_guard lock(keptMutex_);
        if (auto it = kept_.find(index); it != kept_.end()) {
            return it->second;
        }
        if (keptBytes_ + static_cast<size_t>(file.size) > kMostKeptBytes) {
            return nullptr;
        }
    }
    std::shared_ptr<const Bytes> bytes;
    try {
        checkReadable(file, "ReadFileStream");
        bytes = std::make_shared<const Bytes>(read(index, kMostKeptFile, "ReadFileStream"));
    } catch (const Error&) {
        return nullptr;  // read as a stream, which reports the fault where it lies
    }
    std::lock_guard lock(keptMutex_);
    auto [it, added] = kept_.emplace(index, bytes);
    if (added) {
        keptBytes_ += bytes->size();
    }
    return it->second;
}

// A file read in pieces. Its entry stays open between reads, so that reading on from where
// the last read ended costs nothing extra; every use of the entry holds the archive's lock,
// one piece at a time, so streams of one package take turns.
class Archive::Stream final : public EntryStream {
  public:
    Stream(std::shared_ptr<const Archive> archive, int32_t index, const char* source)
        : archive_(std::move(archive)), index_(index), file_(archive_->files_[index - 1]) {
        // What can be known from the directory is checked now; the entry itself is opened
        // by the first read, on the thread that sends it.
        archive_->checkReadable(file_, source);
    }
    ~Stream() override {
        std::lock_guard lock(archive_->readMutex_);
        if (handle_) {
            zip_fclose(handle_);
        }
    }
    Stream(const Stream&) = delete;
    Stream& operator=(const Stream&) = delete;

    uint64_t size() const override { return static_cast<uint64_t>(file_.size); }

    const std::string& identity() const override { return file_.identity; }

    size_t readAt(uint64_t offset, uint8_t* buffer, size_t length) override {
        constexpr const char* kSource = "ReadFileStream";
        if (offset >= size() || length == 0) {
            throw Error(err::InvalidCall, kSource,
                        std::string(describeError(err::InvalidCall)) + ": " +
                            where(archive_->path(), file_.name) + ": no bytes at " +
                            std::to_string(offset));
        }
        length = static_cast<size_t>(std::min<uint64_t>(length, size() - offset));
        // A small file comes from the bytes the archive keeps, without the shared handle.
        if (!kept_ && !notKept_) {
            kept_ = archive_->kept(index_);
            notKept_ = !kept_;
        }
        if (kept_) {
            std::copy_n(kept_->data() + offset, length, buffer);
            return length;
        }
        {
            // A stored file seeks; a compressed one starts again for an offset behind the
            // last read, and reads on up to one ahead of it.
            std::lock_guard lock(archive_->readMutex_);
            auto seek = [&] {
                return file_.method == ZIP_CM_STORE &&
                       zip_fseek(handle_, static_cast<zip_int64_t>(offset), SEEK_SET) == 0;
            };
            if (handle_ && offset != position_ && seek()) {
                position_ = offset;
            } else if (!handle_ || offset < position_) {
                if (handle_) {
                    zip_fclose(handle_);
                }
                handle_ = nullptr;
                position_ = 0;
                handle_ = archive_->openEntry(file_, kSource);
                if (offset > 0 && seek()) {
                    position_ = offset;
                }
            }
        }
        // Read up to the offset one piece at a time, so that other streams of the package
        // get their turns meanwhile.
        while (offset > position_) {
            uint8_t skipped[16 * 1024];
            auto want = static_cast<size_t>(std::min<uint64_t>(sizeof skipped, offset - position_));
            pull(skipped, want, kSource);
        }
        return pull(buffer, length, kSource);
    }

  private:
    // Reads up to `length` bytes at position_; at the end of the data, checks that it ends
    // there and that its checksum holds.
    size_t pull(uint8_t* buffer, size_t length, const char* source) {
        std::lock_guard lock(archive_->readMutex_);
        if (!handle_) {
            handle_ = archive_->openEntry(file_, source);
            position_ = 0;
        }
        zip_int64_t n = zip_fread(handle_, buffer, length);
        if (n < 0) {
            throw zipError(source, archive_->path(), file_.name, zip_file_get_error(handle_));
        }
        if (n == 0) {
            throw formatError(source, archive_->path(), file_.name,
                              "the data is shorter than its size");
        }
        position_ += static_cast<uint64_t>(n);
        if (position_ == size()) {
            uint8_t extra = 0;
            zip_int64_t more = zip_fread(handle_, &extra, 1);
            if (more < 0) {
                throw zipError(source, archive_->path(), file_.name, zip_file_get_error(handle_));
            }
            if (more > 0) {
                throw formatError(source, archive_->path(), file_.name,
                                  "the data is longer than its size");
            }
            // A later read of this stream starts again.
            zip_fclose(handle_);
            handle_ = nullptr;
        }
        return static_cast<size_t>(n);
    }

    std::shared_ptr<const Archive> archive_;
    int32_t index_;
    const File& file_;
    std::shared_ptr<const Bytes> kept_;
    bool notKept_ = false;
    zip_file_t* handle_ = nullptr;
    uint64_t position_ = 0;  // where the open entry stands
};

std::shared_ptr<EntryStream> Archive::stream(const std::shared_ptr<const Archive>& archive,
                                             int32_t index, const char* source) {
    return std::make_shared<Stream>(archive, index, source);
}

uint64_t directoryReads() {
    return directoryReadCount.load();
}

void clearPackageCache() {
    cache().clear();
}

}  // namespace platform::packages
