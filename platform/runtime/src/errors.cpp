#include "platform/errors.h"

#include <cerrno>
#include <new>

namespace platform {

const char* describeError(int32_t number) {
    switch (number) {
        case err::SettingsParse:
            return "Unclosed tag in file";
        case err::SettingArrayNotFound:
            return "Setting array not found";
        case err::SettingNotFound:
            return "Setting not found in current section";
        case err::InvalidCall:
            return "Invalid procedure call or argument";
        case err::Overflow:
            return "Overflow";
        case err::OutOfMemory:
            return "Out of memory";
        case err::SubscriptOutOfRange:
            return "Subscript out of range";
        case err::TypeMismatch:
            return "Type mismatch";
        case err::FileNotFound:
            return "File not found";
        case err::DeviceIO:
            return "Device I/O error";
        case err::PermissionDenied:
            return "Permission denied";
        case err::PathFileAccess:
            return "Path/File access error";
        case err::PathNotFound:
            return "Path not found";
        case err::ObjectNotSet:
            return "Object variable not set";
        case err::InvalidUseOfNull:
            return "Invalid use of Null";
        case err::InvalidFileFormat:
            return "Invalid file format";
        case err::ObjectRequired:
            return "Object required";
        case err::CannotCreateObject:
            return "Component can't create object";
        case err::NoSuchMember:
            return "Object doesn't support this property or method";
        default:
            return "Application-defined or object-defined error";
    }
}

Error::Error(int32_t number, std::string source)
    : Error(number, std::move(source), describeError(number)) {}

Error::Error(int32_t number, std::string source, std::string description)
    : std::runtime_error(description),
      number_(number),
      source_(std::move(source)),
      description_(std::move(description)) {}

int32_t errorNumberFromErrno(int errnoValue) {
    switch (errnoValue) {
        case ENOENT:
            return err::FileNotFound;
        case ENOTDIR:
            return err::PathNotFound;
        case EACCES:
        case EPERM:
        case EROFS:
            return err::PermissionDenied;
        case EIO:
        case ENOSPC:
        case EDQUOT:
            return err::DeviceIO;
        default:
            return err::PathFileAccess;
    }
}

Error detailedError(int32_t number, const std::string& source, std::string_view detail) {
    return Error(number, source, std::string(describeError(number)) + ": " + std::string(detail));
}

Error fileError(int errnoValue, const std::string& source, const std::string& path) {
    return detailedError(errorNumberFromErrno(errnoValue), source, path);
}

Error unclosedTagError(const std::string& source, std::string_view tag) {
    return Error(err::SettingsParse, source, "Unclosed tag " + std::string(tag) + " in file");
}

Error endOfFileError(const std::string& source, std::string_view openTag) {
    return Error(err::SettingsParse, source,
                 "End of file before the closing tag of " + std::string(openTag));
}

Error settingNotFoundError(const std::string& source, std::string_view name) {
    return Error(err::SettingNotFound, source,
                 "Setting " + std::string(name) + " not found in current section");
}

Error errorFrom(const std::exception_ptr& failure, const std::string& source) {
    try {
        std::rethrow_exception(failure);
    } catch (const Error& e) {
        return e;
    } catch (const std::bad_alloc&) {
        return Error(err::OutOfMemory, source);
    } catch (const std::exception& e) {
        return Error(err::InvalidCall, source, e.what());
    } catch (...) {
        return Error(err::InvalidCall, source);
    }
}

std::string errorLine(const Error& error, std::string_view label) {
    return "Error " + std::to_string(error.number()) + ": " + error.description() + " [" +
           std::string(label) + "]";
}

}  // namespace platform
