#include "platform/packages/package_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <cerrno>
#include <set>

#include "archive.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/text.h"

namespace platform::packages {
namespace {

constexpr const char* kSource = "writePackage";
constexpr size_t kMaxComment = 65535;

Error badArgument(const std::string& what) {
    return Error(err::InvalidCall, kSource,
                 std::string(describeError(err::InvalidCall)) + ": " + what);
}

// A source file must be a readable regular file; libzip reads it only when writing. Its
// device and inode are returned.
struct stat checkSourceFile(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        throw fileError(errno, kSource, path);
    }
    struct stat st {};
    bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    ::close(fd);
    if (!regular) {
        throw Error(
            err::PathFileAccess, kSource,
            std::string(describeError(err::PathFileAccess)) + ": " + path + ": not a regular file");
    }
    return st;
}

// Why the package file could not be made where `path` names it, when the system said only
// that something was not found: its folder is missing, or the folder takes no new files.
Error notCreated(const std::string& path, int error) {
    if (error != ENOENT && error != ENOTDIR) {
        return fileError(error, kSource, path);
    }
    std::string folder =
        path.find('/') == std::string::npos ? "." : path.substr(0, path.rfind('/'));
    struct stat st {};
    if (folder.empty() || (::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode))) {
        return Error(err::PathFileAccess, kSource,
                     std::string(describeError(err::PathFileAccess)) + ": " + path +
                         ": the file cannot be created there");
    }
    return Error(err::PathNotFound, kSource,
                 std::string(describeError(err::PathNotFound)) + ": " + path +
                     ": its folder does not exist");
}

// An archive without entries is its end record alone; libzip writes no file for it.
std::string emptyArchive(const std::string& comment) {
    std::string bytes("PK\x05\x06", 4);
    bytes.append(16, '\0');  // disk numbers, entry counts, directory size and offset
    bytes += static_cast<char>(comment.size() & 0xFF);
    bytes += static_cast<char>(comment.size() >> 8);
    return bytes + comment;
}

}  // namespace

std::string checkEntryName(const std::string& name) {
    if (name.empty()) {
        return "the name is empty";
    }
    if (!isValidUtf8(name)) {
        return "the name is not valid UTF-8";
    }
    if (name.find('\0') != std::string::npos || name.find('\\') != std::string::npos) {
        return "the name holds a NUL or \"\\\"";
    }
    if (name.front() == '/') {
        return "the name is not relative";
    }
    if (name.back() == '/') {
        return "the name ends with \"/\"";
    }
    size_t pos = 0;
    while (pos <= name.size()) {
        size_t end = name.find('/', pos);
        if (end == std::string::npos) {
            end = name.size();
        }
        std::string_view segment(name.data() + pos, end - pos);
        if (segment.empty() || segment == "." || segment == "..") {
            return "the name has an empty, \".\" or \"..\" segment";
        }
        pos = end + 1;
    }
    return {};
}

void writePackage(const std::string& path, const std::string& title,
                  const std::vector<PackageEntry>& entries) {
    if (!isValidUtf8(title) || title.size() > kMaxComment) {
        throw badArgument("the title is not valid UTF-8 or longer than 65,535 bytes");
    }
    std::set<std::string> names;
    for (const auto& e : entries) {
        if (std::string why = checkEntryName(e.name); !why.empty()) {
            throw badArgument(e.name + ": " + why);
        }
        if (!names.insert(e.name).second) {
            throw badArgument(e.name + ": the name is given twice");
        }
    }
    // The package must not replace one of its own files (the same file by device and inode,
    // whatever the names): that file is left as it is.
    struct stat out {};
    bool outExists = ::stat(path.c_str(), &out) == 0;
    for (const auto& e : entries) {
        if (e.sourceFile.empty()) {
            continue;
        }
        struct stat in = checkSourceFile(e.sourceFile);
        if (outExists && in.st_dev == out.st_dev && in.st_ino == out.st_ino) {
            throw badArgument(path + ": the package would replace its own file " + e.sourceFile);
        }
    }
    if (entries.empty()) {
        writeFileAtomic(path, emptyArchive(title), 0644);
        return;
    }

    int code = 0;
    // libzip writes a temporary file beside `path` and renames it over `path` on close.
    zip_t* zip = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
    if (zip == nullptr) {
        zip_error_t error;
        zip_error_init_with_code(&error, code);
        Error e = zipError(kSource, path, "", &error);
        zip_error_fini(&error);
        throw e;
    }
    auto fail = [&](const std::string& entry) {
        Error e = zipError(kSource, path, entry, zip_get_error(zip));
        zip_discard(zip);
        return e;
    };
    for (const auto& e : entries) {
        zip_source_t* source = e.sourceFile.empty()
                                   ? zip_source_buffer(zip, e.bytes.data(), e.bytes.size(), 0)
                                   : zip_source_file(zip, e.sourceFile.c_str(), 0, 0);
        if (source == nullptr) {
            throw fail(e.name);
        }
        zip_int64_t index = zip_file_add(zip, e.name.c_str(), source, ZIP_FL_ENC_UTF_8);
        if (index < 0) {
            zip_source_free(source);
            throw fail(e.name);
        }
        if (zip_set_file_compression(zip, static_cast<zip_uint64_t>(index),
                                     e.store ? ZIP_CM_STORE : ZIP_CM_DEFLATE, 0) != 0) {
            throw fail(e.name);
        }
    }
    if (zip_set_archive_comment(zip, title.data(), static_cast<zip_uint16_t>(title.size())) != 0) {
        throw fail("");
    }
    if (zip_close(zip) != 0) {
        zip_error_t* error = zip_get_error(zip);
        if (zip_error_code_zip(error) == ZIP_ER_TMPOPEN) {
            Error e = notCreated(path, zip_error_code_system(error));
            zip_discard(zip);
            throw e;
        }
        throw fail("");
    }
}

}  // namespace platform::packages
