#pragma once
// A scripted KVX library for Selvane's tests: KVXInfo and KVXNode registered by their class
// identifiers in place of the real ones. The node records every call, answers with what the
// test set, and raises the events a test asks for, the way the library raises them.

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/testing/test_host.h"
#include "kvx/info.h"
#include "kvx/node.h"
#include "kvx/remote_proc.h"
#include "platform/errors.h"

namespace selvane::testing {

using zalvo::testing::Call;

class ScriptedProc : public kvx::IKVXRemoteProc {
  public:
    std::string name;  // as registered
    int32_t minParams = -1;
    std::vector<std::pair<std::string, platform::TextArray>> results;  // SendResult calls

    // Raises RemoteProcCall as the library would for a call with `params`; an exception of
    // the handler passes to the caller.
    void call(const platform::Variant& params, const std::string& reqID,
              const std::string& nodeID = "caller");

    void Register(const std::string& ProcName, int32_t MinParams) override;
    void SendResult(const std::string& reqID, const platform::TextArray& Result) override;
    int connectEvents(std::shared_ptr<kvx::IKVXRemoteProcEvents> sink) override;
    void disconnectEvents(int cookie) override;

    std::vector<Call>* calls = nullptr;  // the node's record

  private:
    platform::Connections<kvx::IKVXRemoteProcEvents> sinks_;
};

struct SentReply {
    std::string nodeID, reqID;
    kvx::Bytes Data;
    int32_t Status;
    std::string ErrorText;
    bool objectsEmpty;
    platform::Variant Headers;
};

class ScriptedNode : public kvx::IKVXNode {
  public:
    // What the operations answer.
    bool listenSucceeds = true;
    bool disconnectSucceeds = true;
    std::vector<kvx::NodeRecord> lookupRecords;
    std::optional<platform::Error> sendReplyFails;
    int32_t listenPort = 8080;  // what ListenPort answers

    // What Selvane did: every call, in order, with its input arguments.
    std::vector<Call> calls;
    std::vector<SentReply> replies;
    std::vector<std::shared_ptr<ScriptedProc>> procs;

    // The operations of `calls`, in order.
    std::vector<std::string> operations() const;
    // The procedure registered under `name`.
    ScriptedProc& proc(const std::string& name);

    // Raises FileRequest and returns TakeNoAction; an exception of the handler passes on.
    bool fileRequest(const std::string& resource, const std::string& nodeID,
                     const std::string& reqID, const platform::Variant& metadata);

    std::shared_ptr<Object> queryInterface(const platform::Guid& iid) override;
    void Configure(const std::string& Name, int32_t Port, int32_t Kind, const std::string& Tag,
                   const std::string& BindAddress, const std::string& NodeID) override;
    void AddSite(const std::string& Site) override;
    void Listen(int32_t Port, bool& bSuccess) override;
    void Disconnect(bool& bSuccess) override;
    void LookupNode(const std::string& NodeID, bool bExact,
                    std::vector<kvx::NodeRecord>& Records) override;
    void SendReply(const std::string& nodeID, const std::string& reqID, const kvx::Bytes& Data,
                   int32_t Status, const std::string& ErrorText,
                   const std::shared_ptr<platform::Object>& Reserved1,
                   const std::shared_ptr<platform::Object>& Reserved2,
                   const platform::Variant& Headers) override;
    void Close() override;
    std::shared_ptr<kvx::IKVXRemoteProc> CreateRemoteProc() override;
    void ConnectTo(const std::string& Address) override;
    void RequestFile(const std::string& nodeID, const std::string& Resource,
                     const platform::Variant& Metadata, std::string& reqID) override;
    void CallRemoteProc(const std::string& nodeID, const std::string& ProcName,
                        const platform::TextArray& Params, std::string& reqID) override;
    void RequestLookup(const std::string& nodeID, const std::string& LookupID, bool bExact,
                       std::string& reqID) override;
    std::string NodeID() override { return "scripted"; }
    std::string ListenAddress() override { return ""; }
    int32_t ListenPort() override { return listenPort; }
    void SetLimits(const kvx::Limits&) override {}
    void SetQuiet(bool) override {}
    int connectEvents(std::shared_ptr<kvx::IKVXNodeEvents> sink) override;
    void disconnectEvents(int cookie) override;

  private:
    platform::Connections<kvx::IKVXNodeEvents> sinks_;
};

// The scripted library, registered in place of the real one until restore().
struct ScriptedKvx {
    std::string version = "2.5";
    bool infoFails = false;
    // Every node made, in order.
    std::vector<std::shared_ptr<ScriptedNode>> nodes;
    // The last node made.
    ScriptedNode& node() { return *nodes.back(); }
};

std::shared_ptr<ScriptedKvx> installScriptedKvx();
// Registers the real library's classes again.
void restoreKvx();

}  // namespace selvane::testing
