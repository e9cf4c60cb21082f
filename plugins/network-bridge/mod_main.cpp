#include "mod_main.h"

#include "cls_kvx.h"
#include "cls_zalvo.h"
#include "kvx/info.h"
#include "platform/errors.h"
#include "platform/registry.h"
#include "platform/text.h"

namespace selvane {

namespace {

// The fixed texts the node is configured with.
constexpr const char* kNodeName = "Zalvo Web Server";
constexpr int32_t kPort = 8080;
constexpr int32_t kKind = 2;
constexpr const char* kTag = "ZALVO";

// The first record whose reqID is `identifier`, from slot 1 on; 0 when there is none.
size_t findPending(const std::vector<PendingRequest>& table, const std::string& identifier) {
    for (size_t i = 1; i < table.size(); ++i) {
        if (table[i].reqID == identifier) {
            return i;
        }
    }
    return 0;
}

}  // namespace

modMain::~modMain() {
    // The events object goes first: it disconnects from the node and the procedures, so
    // that no event reaches this module once it is gone.
    events_.reset();
}

const std::shared_ptr<clsKVX>& modMain::events() {
    if (!events_) {
        events_ = std::make_shared<clsKVX>(*this);
    }
    return events_;
}

std::vector<PendingRequest>& modMain::pending() {
    if (!pendingRequests) {
        throw platform::Error(platform::err::SubscriptOutOfRange, "pendingRequests");
    }
    return *pendingRequests;
}

void modMain::Construct(clsZalvo& self) {
    auto& registry = platform::Registry::instance();
    kvxVersion =
        registry.createAs<kvx::IKVXInfo>(kvx::CLSID_KVXInfo.text(), kvx::IID_KVXInfo)->Version();
    if (!host.connect()) {
        throw *host.connectError();
    }
    plugin = &self;
    events()->IKVX(registry.createAs<kvx::IKVXNode>(kvx::CLSID_KVXNode.text(), kvx::IID_KVXNode));
    node = events()->IKVX();
    events()->rpc_Console(node->CreateRemoteProc());
    events()->rpc_SiteList(node->CreateRemoteProc());
    events()->rpc_Console()->Register("CONSOLE", 0);
    events()->rpc_SiteList()->Register("SITELIST", 0);
}

void modMain::GoOnline() {
    // Requests of an earlier time online are forgotten; their late pieces find no record.
    pendingRequests.emplace(1);
    node->Configure(kNodeName, kPort, kKind, kTag, "", "");
    platform::TextArray sites;
    host->GetSiteList(sites);
    // The site counter is 16-bit.
    if (sites.upper() > 32767) {
        throw platform::Error(platform::err::Overflow, "GoOnline");
    }
    for (int32_t i = 1; i <= sites.upper(); ++i) {
        std::string info;
        host->GetSiteInfo(static_cast<int16_t>(i), info);
        node->AddSite(info);
    }
    bool listening = false;
    node->Listen(0, listening);
    // The port the node really uses: KVX_PORT may have moved it from the configured one.
    std::string port = std::to_string(node->ListenPort());
    if (listening) {
        host->LogEvent("Selvane listening on port " + port, false);
    } else {
        host->LogEvent("Selvane failed to listen on port " + port, true);
    }
}

void modMain::GoOffline() {
    bool disconnected = false;
    node->Disconnect(disconnected);
    if (disconnected) {
        host->LogEvent("Selvane offline", false);
    } else {
        host->LogEvent("Selvane failed to go offline", true);
    }
}

void modMain::RequestReply(const std::string& Identifier, bool bComplete, const zalvo::Bytes& Data,
                           const std::string& Header) {
    auto& table = pending();
    size_t slot = findPending(table, Identifier);
    if (slot == 0) {
        return;
    }
    PendingRequest record = table[slot];
    int32_t status = bComplete ? kvx::kStatusLast : kvx::kStatusMore;
    platform::Variant headers("");
    if (!Header.empty() && record.sendHeaders) {
        headers = platform::Variant(platform::TextArray{0, splitLines(Header)});
    }
    node->SendReply(record.nodeID, record.reqID, Data, status, "", nullptr, nullptr, headers);
    if (bComplete && pendingRequests) {
        // Sending may run events (a slow reader) that changed the table meanwhile: the record
        // is looked up again.
        auto& now = *pendingRequests;
        size_t done = findPending(now, record.reqID);
        if (done != 0) {
            now.erase(now.begin() + static_cast<std::ptrdiff_t>(done));
        }
    }
}

void modMain::ShutDown() {
    bool ignored = false;
    node->Disconnect(ignored);
    node->Close();
}

std::vector<std::string> modMain::splitLines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t at; (at = text.find("\r\n", start)) != std::string::npos; start = at + 2) {
        lines.push_back(text.substr(start, at - start));
    }
    lines.push_back(text.substr(start));
    return lines;
}

std::string modMain::stripMarkup(const std::string& text) {
    std::string copy = text;
    size_t scan = 0;
    while (true) {
        size_t open = text.find('<', scan);
        if (open == std::string::npos) {
            return copy;
        }
        size_t close = text.find('>', open + 1);
        if (close == std::string::npos) {
            throw platform::Error(platform::err::InvalidCall, "rpc_Console_RemoteProcCall");
        }
        copy = platform::replaceAll(copy, text.substr(open, close - open + 1), "");
        scan = close;
    }
}

}  // namespace selvane
