// The short memory of logins verified against password hashes, keyed by a keyed hash.

#include "core/auth.h"

#include <nettle/hmac.h>
#include <string.h>
#include <sys/random.h>

#include <algorithm>
#include <charconv>

#include "platform/dates.h"

namespace zalvo::server {

CredentialCache::CredentialCache(std::function<int64_t()> clock)
    : clock_(std::move(clock)), keyed_(std::make_unique<hmac_sha256_ctx>()) {
    if (!clock_) {
        clock_ = [] { return platform::now().toSeconds(); };
    }
    std::array<uint8_t, 32> key;
    size_t filled = 0;
    while (filled < key.size()) {
        ssize_t n = ::getrandom(key.data() + filled, key.size() - filled, 0);
        if (n > 0) {
            filled += static_cast<size_t>(n);
        }
    }
    hmac_sha256_set_key(keyed_.get(), key.size(), key.data());
    explicit_bzero(key.data(), key.size());
}

CredentialCache::~CredentialCache() {
    explicit_bzero(keyed_.get(), sizeof *keyed_);
}

CredentialCache::Digest CredentialCache::digest(const Credentials& stored,
                                                const Credentials& given) const {
    // Lengths first, so that no two different logins give the same message. The state starts
    // from the keyed one made at construction, so the key is not hashed again per login.
    hmac_sha256_ctx mac = *keyed_;
    for (const std::string* part : {&stored.user, &stored.password, &given.user, &given.password}) {
        char length[24];
        char* end = std::to_chars(length, length + sizeof length - 1, part->size()).ptr;
        *end++ = ':';
        hmac_sha256_update(&mac, static_cast<size_t>(end - length),
                           reinterpret_cast<const uint8_t*>(length));
        hmac_sha256_update(&mac, part->size(), reinterpret_cast<const uint8_t*>(part->data()));
    }
    Digest d;
    hmac_sha256_digest(&mac, d.size(), d.data());
    explicit_bzero(&mac, sizeof mac);
    return d;
}

bool CredentialCache::remembered(const Credentials& stored, const Credentials& given) const {
    Digest d = digest(stored, given);
    int64_t now = clock_();
    std::shared_lock lock(mutex_);
    auto it = expiries_.find(d);
    return it != expiries_.end() && it->second > now;
}

void CredentialCache::remember(const Credentials& stored, const Credentials& given) {
    Digest d = digest(stored, given);
    int64_t now = clock_();
    std::unique_lock lock(mutex_);
    if (expiries_.size() >= kCapacity) {
        std::erase_if(expiries_, [now](const auto& item) { return item.second <= now; });
        if (expiries_.size() >= kCapacity) {
            expiries_.erase(expiries_.begin());  // a full table of live logins: drop one
        }
    }
    expiries_[d] = now + kLifetimeSeconds;
}

}  // namespace zalvo::server
