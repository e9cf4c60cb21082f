#include "password.h"

#include <crypt.h>

#include <cstring>
#include <memory>

#include "platform/errors.h"

namespace tovrek {

namespace {

// crypt_rn of `phrase` with `setting` (a hash prefix or a whole hash); empty when the setting
// names no method the library implements. The work area is large, so it lives on the heap.
std::string cryptOf(std::string_view phrase, const std::string& setting) {
    auto work = std::make_unique<crypt_data>();
    std::memset(work.get(), 0, sizeof(crypt_data));
    std::string text(phrase);
    const char* result =
        crypt_rn(text.c_str(), setting.c_str(), work.get(), static_cast<int>(sizeof(crypt_data)));
    // Some methods answer a bad setting with a text starting with "*" instead of no result.
    if (result == nullptr || result[0] == '*') {
        return {};
    }
    std::string hash(result);
    std::memset(work.get(), 0, sizeof(crypt_data));
    return hash;
}

// A text holding NUL cannot be passed to crypt(3) in one piece.
bool holdsNul(std::string_view text) {
    return text.find('\0') != std::string_view::npos;
}

}  // namespace

bool isPasswordHash(std::string_view text) {
    if (text.empty() || text.front() != '$' || holdsNul(text)) {
        return false;
    }
    std::string candidate(text);
    if (crypt_checksalt(candidate.c_str()) != CRYPT_SALT_OK) {
        return false;
    }
    // A whole hash, not just its prefix: hashing anything with it as the setting gives a text
    // of the same length and the same prefix up to its last "$".
    std::string probe = cryptOf("", candidate);
    size_t end = candidate.rfind('$');
    return probe.size() == candidate.size() && end + 1 < candidate.size() &&
           probe.compare(0, end + 1, candidate, 0, end + 1) == 0;
}

std::string hashPassword(std::string_view clear) {
    if (holdsNul(clear)) {
        throw platform::Error(platform::err::InvalidCall, "hashPassword",
                              "A password cannot hold the character NUL");
    }
    char setting[CRYPT_GENSALT_OUTPUT_SIZE];
    // No prefix and no count: the library's default, its strongest method; the random salt
    // comes from the operating system.
    if (crypt_gensalt_rn(nullptr, 0, nullptr, 0, setting, sizeof(setting)) == nullptr) {
        throw platform::Error(platform::err::InvalidCall, "hashPassword",
                              "No salt could be made for the password's hash");
    }
    std::string hash = cryptOf(clear, setting);
    if (hash.empty()) {
        throw platform::Error(platform::err::InvalidCall, "hashPassword",
                              "The password could not be hashed");
    }
    return hash;
}

std::string storedPassword(const std::string& text) {
    return isPasswordHash(text) ? text : hashPassword(text);
}

bool passwordMatches(std::string_view clear, const std::string& stored) {
    if (!isPasswordHash(stored)) {
        return clear == stored;
    }
    return hashMatches(clear, stored);
}

bool hashMatches(std::string_view clear, const std::string& hash) {
    return !holdsNul(clear) && cryptOf(clear, hash) == hash;
}

}  // namespace tovrek
