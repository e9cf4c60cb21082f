#pragma once
// ListingCache: listing pages kept in memory, each built once per state of its package, of
// the template and of the path in the site, and served from memory until one of them
// changes. Bounded in count and bytes, the least recently used going first.

#include <cstddef>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace plix {

class ListingCache {
  public:
    struct Page {
        std::shared_ptr<const std::string> bytes;  // shared by every answer that sends it
        std::string tag;                           // its entity tag
    };

    // The page kept under `key`, now the most recently used one.
    std::optional<Page> find(const std::string& key);
    // Keeps `page` under `key`, in place of what was kept there; a page too large to keep
    // is not kept.
    void put(const std::string& key, Page page);

    // A strong entity tag for a page: a 64-bit FNV-1a of its bytes and its length.
    static std::string tagOf(const std::string& page);

  private:
    static constexpr size_t kMostBytes = 32 * 1024 * 1024;
    static constexpr size_t kMostPages = 256;
    // Answers are read on the connections' threads: the cache keeps a lock of its own.
    std::mutex mutex_;
    std::list<std::pair<std::string, Page>> pages_;  // the most recently used first
};

}  // namespace plix
