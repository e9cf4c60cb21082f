#pragma once
// A plugin's answer whose body the host reads in pieces while it sends it, instead of the
// whole body in tByte: a packaged file of any size costs the host a bounded buffer, and HEAD,
// ranges and entity tags read only what they need.
//
// A plugin hands one over during its NewReq through the services object's IZalvoAnswer
// interface, and answers as ever with ReqType and Status 1; tByte is then not looked at. The
// host reads the body after the pass, on the connection's own thread, without the plugin
// lock: a source must be safe to read while other plugin code runs, and sources that share
// state (one open archive) must guard it themselves. One source is read by one request, one
// call at a time.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/component.h"

namespace zalvo {

class BodySource {
  public:
    virtual ~BodySource() = default;
    // The body's length in bytes, known before any byte is read.
    virtual uint64_t size() const = 0;
    // Copies up to `length` (> 0) bytes from `offset` (< size()) into `buffer` and returns how
    // many, at least 1. A body that cannot be read to its length throws platform::Error; the
    // host then ends the answer and logs the error.
    virtual size_t readAt(uint64_t offset, uint8_t* buffer, size_t length) = 0;
    // A strong entity tag in quotes, which differs whenever the bytes may differ.
    virtual std::string entityTag() const = 0;
};

inline constexpr platform::Guid IID_IZalvoAnswer{"{5C0F3B52-8E61-4D1B-9A7E-2F6C4B1D0E93}"};

// Answered by the services object to queryInterface(IID_IZalvoAnswer).
class IZalvoAnswer : public virtual platform::Object {
  public:
    // The request whose NewReq runs on this thread is answered with `body` (nullptr: with
    // tByte again). Error 5 when no NewReq runs on this thread.
    virtual void AnswerWithBody(const std::shared_ptr<BodySource>& body) = 0;
};

}  // namespace zalvo
