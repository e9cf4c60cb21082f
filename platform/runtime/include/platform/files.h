#pragma once
// Whole-file reading and writing, and the folder of the calling library or executable.
// Failures raise Error with the numbers of errorNumberFromErrno.

#include <string>
#include <string_view>

namespace platform {

bool fileExists(const std::string& path);  // a regular file or anything but a folder
bool folderExists(const std::string& path);

// The file's bytes, exactly as stored.
std::string readFile(const std::string& path);

// Writes `bytes` so that the file at `path` holds either its old content or all of the
// new: a temporary file in the same folder, flushed to disk, renamed over the target.
// On failure no temporary file is left and the old file is untouched. A replaced file
// keeps its permission bits; a new file gets `newFileMode` (owner read/write by default).
void writeFileAtomic(const std::string& path, std::string_view bytes, unsigned newFileMode = 0600);

// The folder (absolute, no trailing "/") of the library or executable holding `address`:
// pass the address of any function or object of the calling component.
std::string folderOfAddress(const void* address);

// The path joined with a name: "a" + "/" + "b"; a trailing "/" of `folder` is not doubled.
std::string joinPath(std::string_view folder, std::string_view name);

}  // namespace platform

// The folder of the library or executable that this line is compiled into.
#define PLATFORM_OWN_FOLDER()                        \
    ([] {                                            \
        static const char anchor = 0;                \
        return ::platform::folderOfAddress(&anchor); \
    }())
