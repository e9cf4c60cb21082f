#include "cls_kvx.h"

#include "cls_zalvo.h"
#include "mod_main.h"
#include "platform/errors.h"

namespace selvane {
namespace {

using platform::Variant;

// The sinks the KVX objects hold: they pass each event to the clsKVX while it lives, and
// do not keep it alive (it holds the objects).
struct NodeEvents : kvx::IKVXNodeEvents {
    std::weak_ptr<clsKVX> target;
    void FileRequest(std::string& Resource, std::string& fullPath, std::string& nodeID,
                     std::string& reqID, Variant& Range, Variant& Metadata,
                     bool& TakeNoAction) override {
        if (auto events = target.lock()) {
            events->IKVX_FileRequest(Resource, fullPath, nodeID, reqID, Range, Metadata,
                                     TakeNoAction);
        }
    }
};

using ProcHandler = void (clsKVX::*)(std::string&, Variant&, std::string&, std::string&, bool&);

struct ProcEvents : kvx::IKVXRemoteProcEvents {
    std::weak_ptr<clsKVX> target;
    ProcHandler handler = nullptr;
    void RemoteProcCall(std::string& ProcName, Variant& Params, std::string& reqID,
                        std::string& nodeID, bool& SendOK) override {
        if (auto events = target.lock()) {
            (events.get()->*handler)(ProcName, Params, reqID, nodeID, SendOK);
        }
    }
};

template <class Held, class Object>
void replaceProc(Held& held, const std::shared_ptr<Object>& proc, std::weak_ptr<clsKVX> self,
                 ProcHandler handler) {
    if (held.object) {
        held.object->disconnectEvents(held.cookie);
    }
    held.object = proc;
    held.cookie = 0;
    if (proc) {
        auto sink = std::make_shared<ProcEvents>();
        sink->target = std::move(self);
        sink->handler = handler;
        held.cookie = proc->connectEvents(sink);
    }
}

}  // namespace

clsKVX::~clsKVX() {
    if (node_.object) {
        node_.object->disconnectEvents(node_.cookie);
    }
    for (auto* held : {&rpcConsole_, &rpcSiteList_}) {
        if (held->object) {
            held->object->disconnectEvents(held->cookie);
        }
    }
}

void clsKVX::rpc_Console(const std::shared_ptr<kvx::IKVXRemoteProc>& proc) {
    replaceProc(rpcConsole_, proc, weak_from_this(), &clsKVX::rpc_Console_RemoteProcCall);
}

void clsKVX::rpc_SiteList(const std::shared_ptr<kvx::IKVXRemoteProc>& proc) {
    replaceProc(rpcSiteList_, proc, weak_from_this(), &clsKVX::rpc_SiteList_RemoteProcCall);
}

void clsKVX::IKVX(const std::shared_ptr<kvx::IKVXNode>& node) {
    if (node_.object) {
        node_.object->disconnectEvents(node_.cookie);
    }
    node_.object = node;
    node_.cookie = 0;
    if (node) {
        auto sink = std::make_shared<NodeEvents>();
        sink->target = weak_from_this();
        node_.cookie = node->connectEvents(sink);
    }
}

void clsKVX::IKVX_FileRequest(std::string& Resource, std::string& /*fullPath*/, std::string& nodeID,
                              std::string& reqID, Variant& /*Range*/, Variant& Metadata,
                              bool& TakeNoAction) {
    auto& table = module_.pending();
    // The table's counters are 16-bit: its upper bound stays at 32,767 at most. And one node
    // may hold only a few of its records, so that it cannot fill it for the others.
    size_t fromNode = 0;
    for (size_t i = 1; i < table.size(); ++i) {
        fromNode += table[i].nodeID == nodeID ? 1 : 0;
    }
    if (table.size() > 32767 || fromNode >= modMain::kMaxPendingPerNode) {
        throw platform::Error(platform::err::Overflow, "IKVX_FileRequest");
    }
    table.emplace_back();
    const size_t withRecord = table.size();
    // A request that fails leaves no record behind: nobody would ever answer it.
    try {
        submitFileRequest(table, Resource, nodeID, reqID, Metadata);
    } catch (...) {
        if (module_.pendingRequests && module_.pendingRequests->size() == withRecord) {
            module_.pendingRequests->pop_back();
        }
        throw;
    }
    TakeNoAction = true;
}

void clsKVX::submitFileRequest(std::vector<PendingRequest>& table, const std::string& Resource,
                               const std::string& nodeID, const std::string& reqID,
                               Variant& Metadata) {
    const size_t n = table.size() - 1;
    std::string source;
    std::string headerText;
    if (Metadata.type() == Variant::Type::Array) {
        platform::TextArray list = Metadata.toTextArray();
        source = list.at(0);
        for (int32_t i = 1; i <= list.upper(); ++i) {
            headerText += (i > 1 ? "\r\n" : "") + list.at(i);
        }
        table[n].sendHeaders = true;
    }
    // The node's record: the source when the request names none, and the peer's real
    // address in any case, for the server's count of failed logins.
    std::vector<kvx::NodeRecord> records;
    module_.node->LookupNode(nodeID, true, records);
    if (Metadata.type() != Variant::Type::Array) {
        if (records.empty()) {
            throw platform::Error(platform::err::SubscriptOutOfRange, "IKVX_FileRequest");
        }
        source = records[0].Address;
    }
    std::string peer = "node " + nodeID;
    if (!records.empty()) {
        const std::string& address = records[0].Address;
        peer = address.substr(0, address.rfind(':')) + " " + peer;
    }
    table[n].reqID = reqID;
    table[n].nodeID = nodeID;

    std::string protocol = "KVX/" + module_.kvxVersion;
    if (!module_.plugin) {
        throw platform::Error(platform::err::ObjectNotSet, "IKVX_FileRequest");
    }
    auto self = std::dynamic_pointer_cast<zalvo::IZalvo>(module_.plugin->shared_from_this());
    module_.host->SubmitRequestFrom(self, Resource, source, headerText, protocol, reqID, peer);
}

void clsKVX::rpc_Console_RemoteProcCall(std::string& /*ProcName*/, Variant& Params,
                                        std::string& reqID, std::string& /*nodeID*/,
                                        bool& /*SendOK*/) {
    platform::TextArray params = Params.toTextArray();
    const std::string& text = params.at(0);
    int16_t number = Variant(params.at(1)).toInt16();
    std::string console;
    module_.host->GetConsoleText(text, number, console);
    platform::TextArray lines{0, modMain::splitLines(modMain::stripMarkup(console))};
    rpcConsole_.object->SendResult(reqID, lines);
}

void clsKVX::rpc_SiteList_RemoteProcCall(std::string& /*ProcName*/, Variant& /*Params*/,
                                         std::string& reqID, std::string& /*nodeID*/,
                                         bool& /*SendOK*/) {
    platform::TextArray sites;
    module_.host->GetSiteList(sites);
    rpcSiteList_.object->SendResult(reqID, sites);
}

}  // namespace selvane
