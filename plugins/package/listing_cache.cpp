#include "listing_cache.h"

#include <cstdint>

namespace plix {

std::optional<ListingCache::Page> ListingCache::find(const std::string& key) {
    std::lock_guard lock(mutex_);
    for (auto it = pages_.begin(); it != pages_.end(); ++it) {
        if (it->first == key) {
            pages_.splice(pages_.begin(), pages_, it);
            return it->second;
        }
    }
    return std::nullopt;
}

void ListingCache::put(const std::string& key, Page page) {
    if (page.bytes->size() > kMostBytes / 4) {
        return;  // a page that large is built each time rather than crowd out the rest
    }
    std::lock_guard lock(mutex_);
    pages_.remove_if([&](const auto& kept) { return kept.first == key; });
    pages_.emplace_front(key, std::move(page));
    size_t total = 0;
    size_t count = 0;
    for (auto it = pages_.begin(); it != pages_.end();) {
        total += it->second.bytes->size();
        if (total > kMostBytes || ++count > kMostPages) {
            it = pages_.erase(it);
        } else {
            ++it;
        }
    }
}

std::string ListingCache::tagOf(const std::string& page) {
    uint64_t hash = 0xcbf29ce484222325ULL;
    for (unsigned char c : page) {
        hash = (hash ^ c) * 0x100000001b3ULL;
    }
    constexpr char kHex[] = "0123456789abcdef";
    std::string tag = "\"L";
    for (int shift = 60; shift >= 0; shift -= 4) {
        tag += kHex[(hash >> shift) & 15];
    }
    return tag + "-" + std::to_string(page.size()) + "\"";
}

}  // namespace plix
