#pragma once
// PluginBase: an IZalvo whose operations do nothing and succeed. A plugin's class derives
// from it and overrides the operations it handles; queryInterface answers IID_IZalvo.
//
// Errors. Each operation passes, traps or swallows a failure, as host/plugin/boundary.h
// describes, and says which beside its declaration.
//
// Threads. A plugin's code runs one piece at a time, so its state needs no locks: the host
// holds one plugin lock while it runs any plugin code. Every operation but NewReq, every
// window and timer event and every network event runs on the main thread, which gives the
// lock up only while its event loop waits (a modal window's nested loop too). NewReq runs on
// the server thread that owns the request's connection, under that lock, and touches no Qt
// object: what a window shows from a request reaches it through a queued call
// (QMetaObject::invokeMethod(window, ..., Qt::QueuedConnection)), which runs on the main
// thread. NewReq must not wait for the main thread either (it holds the lock the main thread
// needs); host services may be called from it.

#include <cstdint>
#include <memory>
#include <string>

#include "host/izalvo.h"
#include "host/plugin/boundary.h"

namespace zalvo::plugin {

// NewReq's seven arguments as one record of references, built by the kit: a handler that
// changes a field changes the host's argument at once, exactly as NewReq itself would, and a
// change made before a failure stays.
struct Request {
    std::string& Resource;
    std::string& Source;
    std::string& siteName;
    std::string& ActualPath;
    int16_t& ReqType;
    Bytes& tByte;
    int32_t& Status;
};

class PluginBase : public IZalvo {
  public:
    std::shared_ptr<Object> queryInterface(const platform::Guid& iid) override;

    void GoOnline() override {}
    void GoOffline() override {}
    // Hands the seven arguments to handleRequest as one Request. A plugin overrides either
    // this or handleRequest.
    void NewReq(std::string& Resource, std::string& Source, std::string& siteName,
                std::string& ActualPath, int16_t& ReqType, Bytes& tByte, int32_t& Status) override {
        Request request{Resource, Source, siteName, ActualPath, ReqType, tByte, Status};
        handleRequest(request);
    }
    // The request of NewReq; by default it is left as it is.
    virtual void handleRequest(Request& /*request*/) {}
    void ShutDown() override {}
    void ShowOptions() override {}
    void requestReply(std::string& /*Identifier*/, bool& /*bComplete*/, Bytes& /*Data*/,
                      std::string& /*Header*/) override {}
};

}  // namespace zalvo::plugin
