// Credentials: constant-time comparison, clear passwords and crypt(3) hashes, and the
// Basic login an Authorization header holds.

#include "core/auth.h"

#include <crypt.h>

#include <QByteArray>
#include <algorithm>
#include <cstring>

#include "platform/text.h"

namespace zalvo::server {

bool constantTimeEquals(std::string_view a, std::string_view b) {
    // Walks the longer text whole, so the time does not reveal where they differ.
    size_t length = std::max(a.size(), b.size());
    unsigned difference = a.size() == b.size() ? 0U : 1U;
    for (size_t i = 0; i < length; ++i) {
        auto x = static_cast<unsigned char>(i < a.size() ? a[i] : 0);
        auto y = static_cast<unsigned char>(i < b.size() ? b[i] : 0);
        difference |= static_cast<unsigned>(x ^ y);
    }
    return difference == 0;
}

bool isPasswordHash(std::string_view stored) {
    if (stored.size() < 3 || stored[0] != '$') {
        return false;
    }
    // "$id$[parameters$]salt$hash": a setting alone ("$6$") is no hash.
    size_t last = stored.rfind('$');
    if (std::count(stored.begin(), stored.end(), '$') < 3 || last + 1 == stored.size()) {
        return false;
    }
    std::string text(stored);
    return crypt_checksalt(text.c_str()) == CRYPT_SALT_OK;
}

bool passwordMatches(std::string_view given, const std::string& stored) {
    if (!isPasswordHash(stored)) {
        return constantTimeEquals(given, stored);
    }
    if (given.find('\0') != std::string_view::npos) {
        return false;  // crypt(3) would read only the part before it
    }
    crypt_data data;
    std::memset(&data, 0, sizeof data);
    std::string phrase(given);
    const char* hashed = crypt_rn(phrase.c_str(), stored.c_str(), &data, sizeof data);
    // A failed hash begins with "*", which no stored hash does.
    return hashed && hashed[0] != '*' && constantTimeEquals(hashed, stored);
}
AuthorizationHeader parseAuthorization(std::string_view header) {
    AuthorizationHeader result;
    size_t start = header.find_first_not_of(' ');
    if (start == std::string_view::npos) {
        return result;
    }
    header.remove_prefix(start);
    if (header.size() < 6 || !platform::equalsIgnoreCase(header.substr(0, 6), "Basic ")) {
        return result;
    }
    result.kind = AuthorizationHeader::Kind::Malformed;
    std::string_view encoded = header.substr(6);
    while (!encoded.empty() && encoded.front() == ' ') {
        encoded.remove_prefix(1);
    }
    while (!encoded.empty() && encoded.back() == ' ') {
        encoded.remove_suffix(1);
    }
    // The header's bytes are read where they lie, not copied.
    auto decoding = QByteArray::fromBase64Encoding(
        QByteArray::fromRawData(encoded.data(), static_cast<qsizetype>(encoded.size())),
        QByteArray::AbortOnBase64DecodingErrors);
    if (!decoding || encoded.empty()) {
        return result;
    }
    const std::string_view decoded(decoding.decoded.constData(),
                                   static_cast<size_t>(decoding.decoded.size()));
    size_t colon = decoded.find(':');
    // A NUL would end the password early where it is read as a C string (the hash check), so
    // credentials holding one are refused whole.
    if (colon == std::string_view::npos || decoded.find('\0') != std::string_view::npos) {
        return result;
    }
    result.kind = AuthorizationHeader::Kind::Basic;
    result.credentials.user = decoded.substr(0, colon);
    result.credentials.password = decoded.substr(colon + 1);
    return result;
}

}  // namespace zalvo::server
