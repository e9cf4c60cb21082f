#pragma once
// modMain: the state that clsZalvo and clsKVX share, and the work of clsZalvo's operations.
// Nothing here traps an error: every failure passes to the caller (the host, or the KVX
// library for an event), and what changed before it stays changed.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/izalvo.h"
#include "host/plugin/host_services.h"
#include "kvx/node.h"

namespace selvane {

class clsZalvo;
class clsKVX;

// A request submitted to the host and not yet answered completely.
struct PendingRequest {
    std::string reqID;         // the KVX request identifier, also the identifier at the host
    std::string nodeID;        // the node that asked
    bool sendHeaders = false;  // the request carried a metadata list: headers go back too
};

// The state that clsZalvo and clsKVX share. The one instance belongs to a clsZalvo, so each
// plugin object has a node, a table and a version of its own.
class modMain {
  public:
    modMain() = default;
    modMain(const modMain&) = delete;
    modMain& operator=(const modMain&) = delete;
    ~modMain();

    // The host services object, created when a clsZalvo is made.
    zalvo::plugin::HostServices host{"Selvane"};
    // The clsZalvo handed to the host with every submitted request; the object holding this
    // module.
    clsZalvo* plugin = nullptr;
    // The KVX node; the same object as events()->IKVX().
    std::shared_ptr<kvx::IKVXNode> node;
    // Slot 0 holds no request; records 1 to the upper bound in the order the requests came.
    // There is no table before the first GoOnline.
    std::optional<std::vector<PendingRequest>> pendingRequests;
    // The KVX library's version, for the protocol text "KVX/" + kvxVersion.
    std::string kvxVersion;

    // The one clsKVX, made on first use; it calls back into this module.
    const std::shared_ptr<clsKVX>& events();

    // The table of pending requests; error 9 before the first GoOnline.
    std::vector<PendingRequest>& pending();
    // The most records one node may have in the table at once.
    static constexpr size_t kMaxPendingPerNode = 256;

    // The operations of clsZalvo.
    void Construct(clsZalvo& self);
    void GoOnline();
    void GoOffline();
    void RequestReply(const std::string& Identifier, bool bComplete, const zalvo::Bytes& Data,
                      const std::string& Header);
    void ShutDown();

    // `text` cut at every CR LF, empty pieces included: "" gives one empty line, a trailing
    // CR LF a last empty one.
    static std::vector<std::string> splitLines(const std::string& text);

    // `text` without its markup: for each "<" of the text, left to right, the piece from it
    // to the first ">" after it is removed from the result wherever it occurs, and the scan
    // goes on at that ">". Error 5 for a "<" with no ">" after it. Positions are unbounded.
    static std::string stripMarkup(const std::string& text);

  private:
    std::shared_ptr<clsKVX> events_;
};

}  // namespace selvane
