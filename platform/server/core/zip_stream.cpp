#include "core/zip_stream.h"

#include <archive.h>
#include <archive_entry.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "core/listing.h"
#include "core/resource.h"
#include "platform/text.h"

namespace zalvo::server {
namespace {

// How much of a file is read and archived at a time; the buffer of archived bytes waiting
// for the reader stays about this size.
constexpr size_t kChunk = 256 * 1024;

struct Frame {
    int fd = -1;
    std::string path;      // local path with a trailing "/"
    std::string resource;  // with a trailing "\"
    std::string prefix;    // names in the archive: "" or "sub/"
    std::vector<std::string> names;
    size_t next = 0;
    dev_t device = 0;
    ino_t inode = 0;
};

}  // namespace

struct ZipStream::State {
    ZipSource source;
    archive* writer = nullptr;
    std::vector<Frame> stack;
    std::string pending;  // archived bytes not yet read
    size_t pendingStart = 0;
    std::vector<char> chunk;
    int file = -1;  // the file being archived
    uint64_t fileLeft = 0;
    std::string fileName;
    size_t entries = 0;
    bool finished = false;
    bool broken = false;

    ~State() {
        if (file >= 0) {
            ::close(file);
        }
        for (auto& f : stack) {
            ::close(f.fd);
        }
        if (writer) {
            archive_write_free(writer);
        }
    }

    void fail(const std::string& why) {
        if (!broken && source.failed) {
            source.failed(why);
        }
        broken = true;
    }

    static la_ssize_t write(archive*, void* self, const void* data, size_t size) {
        auto* state = static_cast<State*>(self);
        state->pending.append(static_cast<const char*>(data), size);
        return static_cast<la_ssize_t>(size);
    }

    bool check(int status, const char* what) {
        if (status == ARCHIVE_OK || status == ARCHIVE_WARN) {
            return true;
        }
        const char* message = writer ? archive_error_string(writer) : nullptr;
        fail(std::string(what) + ": " + (message ? message : "the archive library failed"));
        return false;
    }

    // The names of a folder, sorted; false when there are more than the entries left.
    bool readNames(Frame& frame) {
        int copy = ::dup(frame.fd);
        DIR* dir = copy >= 0 ? ::fdopendir(copy) : nullptr;
        if (!dir) {
            if (copy >= 0) {
                ::close(copy);
            }
            return true;  // unreadable: left empty
        }
        while (dirent* e = ::readdir(dir)) {
            std::string name = e->d_name;
            if (name == "." || name == "..") {
                continue;
            }
            if (entries + frame.names.size() >= source.maxEntries) {
                ::closedir(dir);
                fail("the folder holds more than " + std::to_string(source.maxEntries) +
                     " entries");
                return false;
            }
            frame.names.push_back(std::move(name));
        }
        ::closedir(dir);
        std::sort(frame.names.begin(), frame.names.end());
        return true;
    }

    bool begin() {
        writer = archive_write_new();
        if (!writer) {
            fail("the archive library could not start");
            return false;
        }
        // No blocking: every byte the format writes goes straight to `pending`.
        archive_write_set_bytes_per_block(writer, 0);
        if (!check(archive_write_set_format_zip(writer), "zip format") ||
            !check(archive_write_set_format_option(writer, "zip", "compression", "store"),
                   "zip option") ||
            !check(archive_write_set_format_option(writer, "zip", "hdrcharset", "UTF-8"),
                   "zip option") ||
            !check(archive_write_open2(writer, this, nullptr, &State::write, nullptr, nullptr),
                   "zip open")) {
            return false;
        }
        Frame top;
        top.fd = source.folderFd;
        source.folderFd = -1;
        top.path = source.folder.ends_with('/') ? source.folder : source.folder + "/";
        top.resource = source.resource;
        struct stat st {};
        if (::fstat(top.fd, &st) == 0) {
            top.device = st.st_dev;
            top.inode = st.st_ino;
        }
        bool ok = readNames(top);
        stack.push_back(std::move(top));
        return ok;
    }

    bool writeHeader(const std::string& name, const struct stat& st, bool folder) {
        archive_entry* entry = archive_entry_new();
        archive_entry_set_pathname_utf8(entry, name.c_str());
        archive_entry_set_filetype(entry, folder ? AE_IFDIR : AE_IFREG);
        archive_entry_set_perm(entry, folder ? 0755 : 0644);
        archive_entry_set_size(entry, folder ? 0 : st.st_size);
        archive_entry_set_mtime(entry, st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
        bool ok = check(archive_write_header(writer, entry), "zip entry");
        archive_entry_free(entry);
        ++entries;
        return ok;
    }

    // Opens the next entry that may go in (writing a folder's header at once); false at the
    // end or on failure.
    bool nextEntry() {
        while (!stack.empty() && !broken) {
            Frame& top = stack.back();
            if (top.next == top.names.size()) {
                ::close(top.fd);
                stack.pop_back();
                continue;
            }
            const std::string name = top.names[top.next++];
            if (!platform::isValidUtf8(name) || name.find('\\') != std::string::npos ||
                name.starts_with(kUploadTempPrefix)) {
                continue;
            }
            struct stat st {};
            if (::fstatat(top.fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
                continue;
            }
            std::string real;
            bool link = S_ISLNK(st.st_mode);
            if (link) {
                real = realPathOf(top.path + name);
                if (real.empty() || ::stat(real.c_str(), &st) != 0) {
                    continue;
                }
            }
            bool folder = S_ISDIR(st.st_mode);
            if (!folder && !S_ISREG(st.st_mode)) {
                continue;
            }
            std::string resource = top.resource + name + (folder ? "\\" : "");
            if (!source.allowed(resource, real, folder)) {
                continue;
            }
            std::string archived = top.prefix + name + (folder ? "/" : "");
            if (entries >= source.maxEntries) {
                fail("the folder holds more than " + std::to_string(source.maxEntries) +
                     " entries");
                return false;
            }
            if (folder) {
                for (const auto& f : stack) {
                    if (f.device == st.st_dev && f.inode == st.st_ino) {
                        folder = false;  // a link back up: once is enough
                    }
                }
                if (!folder || stack.size() >= source.maxDepth) {
                    continue;
                }
                int fd = link ? ::open(real.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)
                              : ::openat(top.fd, name.c_str(),
                                         O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
                if (fd < 0) {
                    continue;
                }
                if (!writeHeader(archived, st, true)) {
                    ::close(fd);
                    return false;
                }
                Frame child;
                child.fd = fd;
                child.path = (link ? real : top.path + name) + "/";
                child.resource = resource;
                child.prefix = archived;
                child.device = st.st_dev;
                child.inode = st.st_ino;
                stack.push_back(std::move(child));  // `top` is not used after this
                if (!readNames(stack.back())) {
                    return false;
                }
                continue;
            }
            int fd = link ? ::open(real.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)
                          : ::openat(top.fd, name.c_str(),
                                     O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
            struct stat opened {};
            if (fd < 0 || ::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode)) {
                if (fd >= 0) {
                    ::close(fd);
                }
                continue;
            }
            if (!writeHeader(archived, opened, false)) {
                ::close(fd);
                return false;
            }
            file = fd;
            fileLeft = static_cast<uint64_t>(opened.st_size);
            fileName = archived;
            return true;
        }
        return false;
    }

    // Archives one more piece: part of a file, the next entry's header, or the end.
    void step() {
        if (file >= 0) {
            if (fileLeft == 0) {
                ::close(file);
                file = -1;
                check(archive_write_finish_entry(writer), "zip entry");
                return;
            }
            size_t want = static_cast<size_t>(std::min<uint64_t>(fileLeft, kChunk));
            ssize_t n;
            do {
                n = ::read(file, chunk.data(), want);
            } while (n < 0 && errno == EINTR);
            if (n <= 0) {
                fail("the file " + fileName + " became shorter while it was archived");
                return;
            }
            fileLeft -= static_cast<uint64_t>(n);
            la_ssize_t written = archive_write_data(writer, chunk.data(), static_cast<size_t>(n));
            if (written != n) {
                check(ARCHIVE_FATAL, "zip data");
            }
            return;
        }
        if (!nextEntry() && !broken) {
            if (check(archive_write_close(writer), "zip end")) {
                finished = true;
            }
        }
    }
};

ZipStream::ZipStream(ZipSource source) : state_(std::make_unique<State>()) {
    state_->source = std::move(source);
    state_->chunk.resize(kChunk);
    state_->begin();
}

ZipStream::~ZipStream() = default;

ssize_t ZipStream::read(char* buffer, size_t size) {
    State& s = *state_;
    while (!s.broken && !s.finished && s.pending.size() - s.pendingStart < size) {
        if (s.pendingStart > 0) {
            s.pending.erase(0, s.pendingStart);
            s.pendingStart = 0;
        }
        s.step();
    }
    size_t available = s.pending.size() - s.pendingStart;
    if (s.broken) {
        return -1;
    }
    size_t n = std::min(available, size);
    std::memcpy(buffer, s.pending.data() + s.pendingStart, n);
    s.pendingStart += n;
    produced_ += n;
    return static_cast<ssize_t>(n);
}

}  // namespace zalvo::server
