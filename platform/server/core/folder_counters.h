#pragma once
// What the server's own folder answers have under way at once, over all sites.

#include <atomic>
#include <memory>

namespace zalvo::server {

struct FolderCounters {
    std::shared_ptr<std::atomic<unsigned>> zips = std::make_shared<std::atomic<unsigned>>(0);
    std::shared_ptr<std::atomic<unsigned>> uploads = std::make_shared<std::atomic<unsigned>>(0);
};

}  // namespace zalvo::server
