#include "core/small_file_cache.h"

#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <mutex>

namespace zalvo::server {
namespace {

bool sameTime(const timespec& a, const timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

bool sameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_mode == b.st_mode &&
           a.st_uid == b.st_uid && a.st_gid == b.st_gid && a.st_size == b.st_size &&
           sameTime(a.st_mtim, b.st_mtim) && sameTime(a.st_ctim, b.st_ctim);
}

std::chrono::nanoseconds sinceEpoch(const timespec& t) {
    return std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
}

}  // namespace

SmallFileLimits keptFileLimits(size_t totalBytes) {
    SmallFileLimits limits;
    limits.totalBytes = totalBytes;
    if (totalBytes == 0) {
        limits.entries = 0;
    }
    return limits;
}

bool SmallFileCache::stillHolds(const std::string& path, const Entry& entry,
                                struct stat& now) const {
    // A folder replaced by a link (or by another folder) has another inode; the file itself
    // is looked at without following a link.
    for (const Folder& folder : entry.folders) {
        struct stat st {};
        if (::lstat(folder.path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) ||
            st.st_dev != folder.dev || st.st_ino != folder.ino) {
            return false;
        }
    }
    return ::lstat(path.c_str(), &now) == 0 && sameFile(now, entry.file.st);
}

std::optional<CachedFile> SmallFileCache::find(const std::string& path) {
    std::shared_ptr<const Entry> entry;
    {
        std::shared_lock lock(mutex_);
        auto it = slots_.find(path);
        if (it == slots_.end()) {
            return std::nullopt;
        }
        entry = it->second.entry;
    }
    CachedFile found;
    if (!stillHolds(path, *entry, found.st)) {
        forget(path, entry.get());
        return std::nullopt;
    }
    found.bytes = entry->file.bytes;
    return found;
}

std::shared_ptr<const std::string> SmallFileCache::keep(const std::string& path, size_t baseLength,
                                                        int fd, const struct stat& st) {
    if (!S_ISREG(st.st_mode) || st.st_size < 0 ||
        static_cast<uint64_t>(st.st_size) > limits_.fileBytes || limits_.entries == 0 ||
        baseLength == 0 || baseLength >= path.size() || path[baseLength] != '/') {
        return nullptr;
    }
    // Any change after this moment gets a change time of at least this moment's coarse time
    // (the clock the kernel stamps files with); a file changed before it, by the settling
    // time, cannot be mistaken for one changed later.
    timespec clock{};
    ::clock_gettime(CLOCK_REALTIME_COARSE, &clock);
    bool wholeSeconds = st.st_ctim.tv_nsec == 0 && st.st_mtim.tv_nsec == 0;
    auto settle = wholeSeconds ? limits_.settleWholeSeconds : limits_.settle;
    if (sinceEpoch(st.st_ctim) + settle >= sinceEpoch(clock)) {
        return nullptr;
    }
    auto entry = std::make_shared<Entry>();
    for (size_t slash = path.find('/', baseLength + 1); slash != std::string::npos;
         slash = path.find('/', slash + 1)) {
        std::string folder = path.substr(0, slash);
        struct stat fst {};
        if (::lstat(folder.c_str(), &fst) != 0 || !S_ISDIR(fst.st_mode)) {
            return nullptr;
        }
        entry->folders.push_back(Folder{std::move(folder), fst.st_dev, fst.st_ino});
    }
    auto bytes = std::make_shared<std::string>(static_cast<size_t>(st.st_size), '\0');
    size_t got = 0;
    while (got < bytes->size()) {
        ssize_t n = ::pread(fd, bytes->data() + got, bytes->size() - got, static_cast<off_t>(got));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return nullptr;  // shorter than measured: it is being changed
        }
        got += static_cast<size_t>(n);
    }
    entry->file.bytes = bytes;
    entry->file.st = st;
    // The paths are held too: the key, its place in the order and each folder's.
    entry->cost = bytes->size() + path.size() * (2 + entry->folders.size());
    size_t cost = entry->cost;

    std::unique_lock lock(mutex_);
    if (auto it = slots_.find(path); it != slots_.end()) {
        eraseLocked(it);
    }
    while (!order_.empty() &&
           (slots_.size() >= limits_.entries || bytes_ + cost > limits_.totalBytes)) {
        eraseLocked(slots_.find(order_.front()));
    }
    if (bytes_ + cost > limits_.totalBytes) {
        return bytes;  // larger than all the room there is; served, not kept
    }
    order_.push_back(path);
    slots_.emplace(path, Slot{std::move(entry), std::prev(order_.end())});
    bytes_ += cost;
    return bytes;
}

void SmallFileCache::forget(const std::string& path, const Entry* entry) {
    std::unique_lock lock(mutex_);
    auto it = slots_.find(path);
    // Another request may have kept a fresh copy meanwhile.
    if (it != slots_.end() && it->second.entry.get() == entry) {
        eraseLocked(it);
    }
}

void SmallFileCache::eraseLocked(std::unordered_map<std::string, Slot>::iterator it) {
    bytes_ -= it->second.entry->cost;
    order_.erase(it->second.place);
    slots_.erase(it);
}

bool SmallFileCache::holds(const std::string& path) const {
    std::shared_lock lock(mutex_);
    return slots_.count(path) != 0;
}

size_t SmallFileCache::entries() const {
    std::shared_lock lock(mutex_);
    return slots_.size();
}

size_t SmallFileCache::bytes() const {
    std::shared_lock lock(mutex_);
    return bytes_;
}

}  // namespace zalvo::server
