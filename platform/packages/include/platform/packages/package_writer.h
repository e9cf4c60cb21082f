#pragma once
// Writing a package: a zip archive with the title as its comment. The plix tool makes its
// packages with this, and tests and benchmarks make theirs.

#include <string>
#include <vector>

namespace platform::packages {

struct PackageEntry {
    std::string name;        // as it is stored: relative, "/" between segments
    std::string sourceFile;  // when not empty, the entry's bytes are this file's
    std::string bytes;       // otherwise these are the entry's bytes
    bool store = false;      // stored as they are rather than deflated
};

// Why `name` cannot name a file in a package, or an empty text when it can: a name is
// valid UTF-8, not empty, holds no NUL or "\", does not start or end with "/", and has no
// empty, "." or ".." segment.
std::string checkEntryName(const std::string& name);

// Writes the package to `path`, which then holds either its old content or all of the new
// one. Errors: 5 for a bad name (checkEntryName), a name given twice, a title that is not
// valid UTF-8 or longer than 65,535 bytes; the file-system numbers for a source file that
// cannot be read (named in the description) or a package that cannot be written.
void writePackage(const std::string& path, const std::string& title,
                  const std::vector<PackageEntry>& entries);

}  // namespace platform::packages
