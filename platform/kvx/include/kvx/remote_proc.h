#pragma once
// KVXRemoteProc: one named procedure that peers of its node may call. Made by
// KVXNode::CreateRemoteProc; lives on the node's thread.

#include <cstdint>
#include <memory>
#include <string>

#include "platform/component.h"
#include "platform/variant.h"

namespace kvx {

inline constexpr platform::Guid IID_KVXRemoteProc{"{7E01AB6E-F7B5-408A-A4B9-CF07547C447E}"};

// Every argument by reference. A handler answers now or later through SendResult, or sets
// SendOK to have the node answer at once with an empty result. A handler that throws has
// the call answered with the error's text.
class IKVXRemoteProcEvents {
  public:
    virtual ~IKVXRemoteProcEvents() = default;
    // Params is the call's list of texts (lower bound 0).
    virtual void RemoteProcCall(std::string& ProcName, platform::Variant& Params,
                                std::string& reqID, std::string& nodeID, bool& SendOK) = 0;
};

class IKVXRemoteProc : public virtual platform::Object {
  public:
    // Calls of ProcName raise RemoteProcCall on this object from now on. A call with fewer
    // than MinParams parameters is answered with an error without raising the event (0: any
    // number). Error 5 when another procedure of the node has that name (compared ignoring
    // case) or the name is empty.
    virtual void Register(const std::string& ProcName, int32_t MinParams) = 0;
    // Answers call reqID of this procedure with a list of texts, its bounds kept. A call whose
    // peer has gone away is dropped; error 5 for a call that is not outstanding.
    virtual void SendResult(const std::string& reqID, const platform::TextArray& Result) = 0;

    virtual int connectEvents(std::shared_ptr<IKVXRemoteProcEvents> sink) = 0;
    virtual void disconnectEvents(int cookie) = 0;
};

}  // namespace kvx
