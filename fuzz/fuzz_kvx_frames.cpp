// libFuzzer target: bytes as they would arrive on a KVX connection, handed to the frame
// reader in pieces whose size the first byte picks. Every message taken is decoded; one that
// decodes is sent again and must come back as the same frame.

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "frame.h"
#include "messages.h"

namespace {

void fail(const char* what) {
    std::fprintf(stderr, "kvx frames: %s\n", what);
    std::abort();
}

void checkRoundTrip(const kvx::detail::Message& message) {
    QByteArray frame = kvx::detail::frameOf(message);
    kvx::detail::FrameReader reader(64u << 20);
    reader.append(frame);
    QCborMap map;
    std::string error;
    if (reader.next(map, error) != kvx::detail::FrameReader::Step::Ready) {
        fail(("a sent message is not read back: " + error).c_str());
    }
    kvx::detail::Message back;
    if (!kvx::detail::decode(map, back, error)) {
        fail(("a sent message does not decode: " + error).c_str());
    }
    if (kvx::detail::frameOf(back) != frame) {
        fail("a message does not come back as it was sent");
    }
    if (reader.buffered() != 0) {
        fail("bytes left after a whole frame");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) {
        return 0;
    }
    const auto piece = static_cast<size_t>(1 + data[0] * 7);
    // A small limit, so that frames over it are within the fuzzer's reach.
    kvx::detail::FrameReader reader(4096);
    for (size_t at = 1; at < size; at += piece) {
        size_t take = std::min(piece, size - at);
        reader.append(
            QByteArray(reinterpret_cast<const char*>(data + at), static_cast<qsizetype>(take)));
        while (true) {
            QCborMap map;
            std::string error;
            auto step = reader.next(map, error);
            if (step == kvx::detail::FrameReader::Step::NeedMore) {
                break;
            }
            if (step == kvx::detail::FrameReader::Step::Failed) {
                if (error.empty()) {
                    fail("a refused frame without a reason");
                }
                return 0;  // the connection would end here
            }
            kvx::detail::Message message;
            if (kvx::detail::decode(map, message, error)) {
                checkRoundTrip(message);
            } else if (error.empty()) {
                fail("a refused message without a reason");
            }
        }
    }
    return 0;
}
