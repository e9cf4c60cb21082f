#include "archive.h"

namespace platform::packages {

std::string where(const std::string& package, const std::string& entry) {
    return entry.empty() ? package : package + ": " + entry;
}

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

}  // namespace platform::packages
