#pragma once
// Run-time errors: a number, a source and a description. The one table of numbers
// and descriptions lives here.

#include <cstdint>
#include <exception>
#include <stdexcept>
#include <string>
#include <string_view>

namespace platform {

namespace err {
// The settings library's own numbers: text that does not parse, a setting array or a
// setting that is not there.
inline constexpr int32_t SettingsParse = 1;
inline constexpr int32_t SettingArrayNotFound = 2;
inline constexpr int32_t SettingNotFound = 3;

inline constexpr int32_t InvalidCall = 5;
inline constexpr int32_t Overflow = 6;
inline constexpr int32_t OutOfMemory = 7;
inline constexpr int32_t SubscriptOutOfRange = 9;
inline constexpr int32_t TypeMismatch = 13;
inline constexpr int32_t FileNotFound = 53;
inline constexpr int32_t DeviceIO = 57;
inline constexpr int32_t PermissionDenied = 70;
inline constexpr int32_t PathFileAccess = 75;
inline constexpr int32_t PathNotFound = 76;
inline constexpr int32_t ObjectNotSet = 91;
inline constexpr int32_t InvalidUseOfNull = 94;
inline constexpr int32_t InvalidFileFormat = 321;
inline constexpr int32_t ObjectRequired = 424;
inline constexpr int32_t CannotCreateObject = 429;
inline constexpr int32_t NoSuchMember = 438;
}  // namespace err

// The standard description of a number; "Application-defined or object-defined error"
// for a number the table does not hold.
const char* describeError(int32_t number);

class Error : public std::runtime_error {
  public:
    // An error with the table's description.
    Error(int32_t number, std::string source);
    // An error with its own description.
    Error(int32_t number, std::string source, std::string description);

    int32_t number() const { return number_; }
    const std::string& source() const { return source_; }
    const std::string& description() const { return description_; }

  private:
    int32_t number_;
    std::string source_;
    std::string description_;
};

// The error number for a file-system failure given by errno:
// ENOENT 53, ENOTDIR 76, EACCES/EPERM/EROFS 70, EIO/ENOSPC/EDQUOT 57, anything else 75.
int32_t errorNumberFromErrno(int errnoValue);

// An Error whose description is the table's, then ": " and `detail`.
Error detailedError(int32_t number, const std::string& source, std::string_view detail);

// An Error for a file-system failure: the table's description, then the path.
Error fileError(int errnoValue, const std::string& source, const std::string& path);

// The settings library's errors whose descriptions name the tag or setting:
// 1 "Unclosed tag <tag> in file", 1 "End of file before the closing tag of <tag>",
// 3 "Setting <name> not found in current section".
Error unclosedTagError(const std::string& source, std::string_view tag);
Error endOfFileError(const std::string& source, std::string_view openTag);
Error settingNotFoundError(const std::string& source, std::string_view name);

// Any exception as an Error: an Error as it is, std::bad_alloc as 7 "Out of memory", another
// std::exception as 5 with its text, anything else as 5. `source` is the source of the last
// two.
Error errorFrom(const std::exception_ptr& failure, const std::string& source);

// The event-log line of a trapped error: "Error <number>: <description> [<label>]".
std::string errorLine(const Error& error, std::string_view label);

}  // namespace platform
