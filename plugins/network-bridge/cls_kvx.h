#pragma once
// clsKVX: receives the events of the KVX objects it holds: file requests of the node
// (IKVX_FileRequest) and calls of the procedures "CONSOLE" and "SITELIST". Setting a
// property connects this object to the new object's events and leaves the old one's.
// The handlers trap no error: each passes to the KVX library as the event's failure.

#include <memory>
#include <string>
#include <vector>

#include "kvx/node.h"
#include "kvx/remote_proc.h"
#include "platform/variant.h"

namespace selvane {

struct PendingRequest;
class modMain;

class clsKVX : public std::enable_shared_from_this<clsKVX> {
  public:
    // `module` holds this object and outlives it.
    explicit clsKVX(modMain& module) : module_(module) {}
    ~clsKVX();

    const std::shared_ptr<kvx::IKVXRemoteProc>& rpc_Console() const { return rpcConsole_.object; }
    void rpc_Console(const std::shared_ptr<kvx::IKVXRemoteProc>& proc);
    const std::shared_ptr<kvx::IKVXRemoteProc>& rpc_SiteList() const { return rpcSiteList_.object; }
    void rpc_SiteList(const std::shared_ptr<kvx::IKVXRemoteProc>& proc);
    const std::shared_ptr<kvx::IKVXNode>& IKVX() const { return node_.object; }
    void IKVX(const std::shared_ptr<kvx::IKVXNode>& node);

    // A remote node asks for Resource: recorded as pending and submitted to the host, which
    // answers through clsZalvo::requestReply.
    void IKVX_FileRequest(std::string& Resource, std::string& fullPath, std::string& nodeID,
                          std::string& reqID, platform::Variant& Range, platform::Variant& Metadata,
                          bool& TakeNoAction);
    // CONSOLE(text, number): the host's console text without markup, a line an element.
    void rpc_Console_RemoteProcCall(std::string& ProcName, platform::Variant& Params,
                                    std::string& reqID, std::string& nodeID, bool& SendOK);
    // SITELIST: the host's site list as it is.
    void rpc_SiteList_RemoteProcCall(std::string& ProcName, platform::Variant& Params,
                                     std::string& reqID, std::string& nodeID, bool& SendOK);

  private:
    // Fills the record at the end of `table` and submits the request to the host.
    void submitFileRequest(std::vector<PendingRequest>& table, const std::string& Resource,
                           const std::string& nodeID, const std::string& reqID,
                           platform::Variant& Metadata);
    // An object property and the cookie of this object's connection to its events.
    template <class T>
    struct Held {
        std::shared_ptr<T> object;
        int cookie = 0;
    };
    Held<kvx::IKVXRemoteProc> rpcConsole_;
    Held<kvx::IKVXRemoteProc> rpcSiteList_;
    Held<kvx::IKVXNode> node_;
    modMain& module_;
};

}  // namespace selvane
