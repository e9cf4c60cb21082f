#include "scripted_kvx.h"

#include "platform/registry.h"

namespace selvane::testing {

using platform::Variant;

void ScriptedProc::call(const Variant& params, const std::string& reqID,
                        const std::string& nodeID) {
    std::string procName = name;
    Variant p = params;
    std::string id = reqID;
    std::string node = nodeID;
    bool sendOK = false;
    sinks_.forEach([&](kvx::IKVXRemoteProcEvents& sink) {
        sink.RemoteProcCall(procName, p, id, node, sendOK);
    });
}

void ScriptedProc::Register(const std::string& ProcName, int32_t MinParams) {
    calls->push_back({"Register", {Variant(ProcName), Variant(MinParams)}});
    name = ProcName;
    minParams = MinParams;
}

void ScriptedProc::SendResult(const std::string& reqID, const platform::TextArray& Result) {
    calls->push_back({"SendResult", {Variant(reqID), Variant(Result)}});
    results.emplace_back(reqID, Result);
}

int ScriptedProc::connectEvents(std::shared_ptr<kvx::IKVXRemoteProcEvents> sink) {
    return sinks_.connect(std::move(sink));
}

void ScriptedProc::disconnectEvents(int cookie) {
    sinks_.disconnect(cookie);
}

std::vector<std::string> ScriptedNode::operations() const {
    std::vector<std::string> names;
    for (const auto& call : calls) {
        names.push_back(call.operation);
    }
    return names;
}

ScriptedProc& ScriptedNode::proc(const std::string& name) {
    for (auto& p : procs) {
        if (p->name == name) {
            return *p;
        }
    }
    throw std::logic_error("no procedure " + name + " was registered");
}

bool ScriptedNode::fileRequest(const std::string& resource, const std::string& nodeID,
                               const std::string& reqID, const Variant& metadata) {
    std::string r = resource;
    std::string fullPath = "scripted" + resource;
    std::string node = nodeID;
    std::string id = reqID;
    Variant range;
    Variant m = metadata;
    bool takeNoAction = false;
    sinks_.forEach([&](kvx::IKVXNodeEvents& sink) {
        sink.FileRequest(r, fullPath, node, id, range, m, takeNoAction);
    });
    return takeNoAction;
}

std::shared_ptr<platform::Object> ScriptedNode::queryInterface(const platform::Guid& iid) {
    return iid == kvx::IID_KVXNode ? shared_from_this() : nullptr;
}

void ScriptedNode::Configure(const std::string& Name, int32_t Port, int32_t Kind,
                             const std::string& Tag, const std::string& BindAddress,
                             const std::string& NodeID) {
    calls.push_back({"Configure",
                     {Variant(Name), Variant(Port), Variant(Kind), Variant(Tag),
                      Variant(BindAddress), Variant(NodeID)}});
}

void ScriptedNode::AddSite(const std::string& Site) {
    calls.push_back({"AddSite", {Variant(Site)}});
}

void ScriptedNode::Listen(int32_t Port, bool& bSuccess) {
    calls.push_back({"Listen", {Variant(Port)}});
    bSuccess = listenSucceeds;
}

void ScriptedNode::Disconnect(bool& bSuccess) {
    calls.push_back({"Disconnect", {}});
    bSuccess = disconnectSucceeds;
}

void ScriptedNode::LookupNode(const std::string& NodeID, bool bExact,
                              std::vector<kvx::NodeRecord>& Records) {
    calls.push_back({"LookupNode", {Variant(NodeID), Variant(bExact)}});
    Records = lookupRecords;
}

void ScriptedNode::SendReply(const std::string& nodeID, const std::string& reqID,
                             const kvx::Bytes& Data, int32_t Status, const std::string& ErrorText,
                             const std::shared_ptr<platform::Object>& Reserved1,
                             const std::shared_ptr<platform::Object>& Reserved2,
                             const Variant& Headers) {
    calls.push_back({"SendReply", {Variant(nodeID), Variant(reqID), Variant(Status)}});
    if (sendReplyFails) {
        throw *sendReplyFails;
    }
    replies.push_back({nodeID, reqID, Data, Status, ErrorText, !Reserved1 && !Reserved2, Headers});
}

void ScriptedNode::Close() {
    calls.push_back({"Close", {}});
}

std::shared_ptr<kvx::IKVXRemoteProc> ScriptedNode::CreateRemoteProc() {
    calls.push_back({"CreateRemoteProc", {}});
    auto proc = std::make_shared<ScriptedProc>();
    proc->calls = &calls;
    procs.push_back(proc);
    return proc;
}

void ScriptedNode::ConnectTo(const std::string&) {
    throw std::logic_error("Selvane does not connect out");
}

void ScriptedNode::RequestFile(const std::string&, const std::string&, const Variant&,
                               std::string&) {
    throw std::logic_error("Selvane does not ask for files");
}

void ScriptedNode::CallRemoteProc(const std::string&, const std::string&,
                                  const platform::TextArray&, std::string&) {
    throw std::logic_error("Selvane does not call procedures");
}

void ScriptedNode::RequestLookup(const std::string&, const std::string&, bool, std::string&) {
    throw std::logic_error("Selvane does not ask other nodes");
}

int ScriptedNode::connectEvents(std::shared_ptr<kvx::IKVXNodeEvents> sink) {
    return sinks_.connect(std::move(sink));
}

void ScriptedNode::disconnectEvents(int cookie) {
    sinks_.disconnect(cookie);
}

namespace {

class ScriptedInfo : public kvx::IKVXInfo {
  public:
    explicit ScriptedInfo(std::string version) : version_(std::move(version)) {}
    std::shared_ptr<Object> queryInterface(const platform::Guid& iid) override {
        return iid == kvx::IID_KVXInfo ? shared_from_this() : nullptr;
    }
    std::string Version() override { return version_; }

  private:
    std::string version_;
};

}  // namespace

std::shared_ptr<ScriptedKvx> installScriptedKvx() {
    auto kvx = std::make_shared<ScriptedKvx>();
    auto& registry = platform::Registry::instance();
    std::weak_ptr<ScriptedKvx> weak = kvx;
    registry.registerClass(
        "", kvx::CLSID_KVXInfo.text(), [weak]() -> std::shared_ptr<platform::Object> {
            auto library = weak.lock();
            if (!library || library->infoFails) {
                throw platform::Error(platform::err::CannotCreateObject, "KVXInfo");
            }
            return std::make_shared<ScriptedInfo>(library->version);
        });
    registry.registerClass(
        "", kvx::CLSID_KVXNode.text(), [weak]() -> std::shared_ptr<platform::Object> {
            auto library = weak.lock();
            if (!library) {
                throw platform::Error(platform::err::CannotCreateObject, "KVXNode");
            }
            library->nodes.push_back(std::make_shared<ScriptedNode>());
            return library->nodes.back();
        });
    return kvx;
}

void restoreKvx() {
    auto& registry = platform::Registry::instance();
    registry.registerClass("KVXLib.KVXNode", kvx::CLSID_KVXNode.text(),
                           [] { return kvx::newNode(); });
    registry.registerClass("KVXLib.KVXInfo", kvx::CLSID_KVXInfo.text(),
                           [] { return kvx::newInfo(); });
}

}  // namespace selvane::testing
