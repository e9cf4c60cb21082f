// libFuzzer target: the package reader on any bytes. Every operation must either succeed
// with consistent results or raise a platform::Error; nothing else may happen.

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/errors.h"
#include "platform/packages/package_reader.h"

namespace {

namespace packages = platform::packages;

void check(bool condition, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "package reader: %s\n", what);
        std::abort();
    }
}

// One in-memory file, rewritten for every input and opened by its /proc path.
struct PackageFile {
    int fd = ::memfd_create("package", 0);
    std::string path = "/proc/self/fd/" + std::to_string(fd);
};

const PackageFile& packageFile() {
    static const PackageFile file;
    check(file.fd >= 0, "memfd_create failed");
    return file;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const PackageFile& file = packageFile();
    int fd = file.fd;
    check(::ftruncate(fd, 0) == 0 && ::pwrite(fd, data, size, 0) == static_cast<ssize_t>(size),
          "cannot write the input");
    packages::clearPackageCache();

    auto reader = packages::newPackageReader();
    int32_t result = 0;
    try {
        reader->OpenPackage(file.path, result);
    } catch (const platform::Error&) {
        return 0;
    }
    reader->SetSizeLimit(1 << 20, result);
    std::string title;
    reader->GetTitle(title);
    int32_t count = 0;
    reader->GetFileCount(count);
    check(count >= 0, "negative count");
    for (int32_t i = 1; i <= count; ++i) {
        std::string name;
        reader->GetFileName(i, name);
        int32_t found = 0;
        reader->FindFile(name, found);
        check(found >= 1 && found <= i, "FindFile does not find a listed name");
        int64_t declared = 0;
        reader->GetFileSize(i, declared);
        try {
            packages::Bytes bytes;
            reader->GetFileData(i, bytes);
            check(static_cast<int64_t>(bytes.size()) == declared, "data and size differ");
        } catch (const platform::Error&) {
        }
    }
    reader->ClosePackage(result);
    check(result == 1, "ClosePackage after a successful open");
    return 0;
}
