#pragma once
// The login's password as Tovrek.xml keeps it: a salted one-way hash in crypt(3) form. The
// host accepts either that form or a clear password, and tells them apart by the prefix.

#include <string>
#include <string_view>

namespace tovrek {

// The password of a configuration that never set one.
inline constexpr const char* kDefaultPassword = "tamberil";

// True when `text` is a complete hash that crypt(3) can check a password against: it starts
// with "$" and names a method the system's hashing library implements and accepts as sound.
bool isPasswordHash(std::string_view text);

// A new hash of `clear`, with a fresh random salt, by the strongest method the system's
// hashing library offers by default. Error 5 when no hash can be made.
std::string hashPassword(std::string_view clear);

// The form to keep: `text` itself when it is a hash already, else its hash.
std::string storedPassword(const std::string& text);

// True when the password `clear` is the one `stored` holds (a hash or a clear password).
bool passwordMatches(std::string_view clear, const std::string& stored);
// The same for a `hash` known to be whole (isPasswordHash): one hash fewer.
bool hashMatches(std::string_view clear, const std::string& hash);

}  // namespace tovrek
