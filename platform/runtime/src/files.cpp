#include "platform/files.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <random>

#include "platform/errors.h"

namespace platform {
namespace {
constexpr const char* kSource = "files";

std::string folderPart(const std::string& path) {
    auto slash = path.rfind('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : path.substr(0, slash);
}

struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0) {
            ::close(fd);
        }
    }
};
}  // namespace

bool fileExists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool folderExists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string readFile(const std::string& path) {
    Fd f;
    f.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (f.fd < 0) {
        throw fileError(errno, kSource, path);
    }
    struct stat st {};
    if (::fstat(f.fd, &st) != 0) {
        throw fileError(errno, kSource, path);
    }
    if (S_ISDIR(st.st_mode)) {
        throw fileError(EISDIR, kSource, path);
    }
    std::string bytes;
    bytes.reserve(static_cast<size_t>(st.st_size));
    char buffer[65536];
    while (true) {
        ssize_t n = ::read(f.fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            throw fileError(errno, kSource, path);
        }
        if (n == 0) {
            break;
        }
        bytes.append(buffer, static_cast<size_t>(n));
    }
    return bytes;
}

void writeFileAtomic(const std::string& path, std::string_view bytes, unsigned newFileMode) {
    struct stat old {};
    bool replacing = ::stat(path.c_str(), &old) == 0;
    if (replacing && S_ISDIR(old.st_mode)) {
        throw fileError(EISDIR, kSource, path);
    }
    // A file the caller may not write is not replaced behind its back.
    if (replacing && ::access(path.c_str(), W_OK) != 0) {
        throw Error(err::PathFileAccess, kSource,
                    std::string(describeError(err::PathFileAccess)) + ": " + path);
    }
    std::string folder = folderPart(path);
    std::string base = path.substr(path.rfind('/') == std::string::npos ? 0 : path.rfind('/') + 1);
    // The temporary name is "." + the start of the target's name + ".tmp" + up to six
    // digits, cut so that it fits in a file name whatever the target's length.
    constexpr size_t kTempExtra = 1 + 4 + 6;
    if (base.size() + kTempExtra > NAME_MAX) {
        base.resize(NAME_MAX - kTempExtra);
    }
    std::random_device rd;
    std::string temp;
    Fd f;
    for (int attempt = 0; attempt < 16 && f.fd < 0; ++attempt) {
        temp = folder + "/." + base + ".tmp" + std::to_string(rd() % 1000000);
        f.fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC,
                      replacing ? (old.st_mode & 07777) : newFileMode);
        if (f.fd < 0 && errno != EEXIST) {
            int e = errno;
            // A missing folder is "Path not found", whatever part of the path is missing.
            if (e == ENOENT) {
                throw Error(err::PathNotFound, kSource,
                            std::string(describeError(err::PathNotFound)) + ": " + path);
            }
            throw fileError(e, kSource, path);
        }
    }
    if (f.fd < 0) {
        throw fileError(EEXIST, kSource, path);
    }
    auto fail = [&](int e) {
        ::close(f.fd);
        f.fd = -1;
        ::unlink(temp.c_str());
        throw fileError(e, kSource, path);
    };
    // open() applies the umask; the mode is set exactly.
    if (::fchmod(f.fd, replacing ? (old.st_mode & 07777) : newFileMode) != 0) {
        fail(errno);
    }
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(f.fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            fail(errno);
        }
        done += static_cast<size_t>(n);
    }
    if (::fsync(f.fd) != 0) {
        fail(errno);
    }
    if (::close(f.fd) != 0) {
        f.fd = -1;
        int e = errno;
        ::unlink(temp.c_str());
        throw fileError(e, kSource, path);
    }
    f.fd = -1;
    if (::rename(temp.c_str(), path.c_str()) != 0) {
        int e = errno;
        ::unlink(temp.c_str());
        throw fileError(e, kSource, path);
    }
    // The rename itself reaches the disk with the folder's entry.
    Fd dir;
    dir.fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir.fd >= 0) {
        ::fsync(dir.fd);
    }
}

std::string folderOfAddress(const void* address) {
    Dl_info info{};
    std::string file;
    if (::dladdr(address, &info) != 0 && info.dli_fname && info.dli_fname[0] != '\0') {
        file = info.dli_fname;
    }
    // The main executable may be reported by its bare name; /proc/self/exe knows it.
    if (file.empty() || file.find('/') == std::string::npos) {
        file = "/proc/self/exe";
    }
    char resolved[PATH_MAX];
    if (::realpath(file.c_str(), resolved) != nullptr) {
        file = resolved;
    }
    return folderPart(file);
}

std::string joinPath(std::string_view folder, std::string_view name) {
    std::string out(folder);
    if (!out.empty() && out.back() != '/') {
        out += '/';
    }
    out.append(name);
    return out;
}

}  // namespace platform
