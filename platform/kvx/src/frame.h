#pragma once
// Frames on a KVX connection: a 4-byte big-endian length, then that many bytes holding one
// CBOR map.

#include <QByteArray>
#include <QCborMap>
#include <cstdint>
#include <string>

namespace kvx::detail {

// The frame of one message.
QByteArray encodeFrame(const QCborMap& message);
// Writes the length of a frame whose body follows four placeholder bytes.
void setFrameLength(QByteArray& frame);

// Cuts the bytes of a connection into messages as they arrive.
class FrameReader {
  public:
    explicit FrameReader(uint32_t maxFrameBytes) : maxFrameBytes_(maxFrameBytes) {}

    void append(const QByteArray& bytes);
    // Room for `size` more bytes at the end, to be filled by the caller (a socket's read);
    // commit(n) then keeps the n bytes filled.
    char* reserve(qsizetype size);
    void commit(qsizetype filled);
    // The limit for the frames from now on (a peer may send larger ones after its hello).
    void setMaxFrameBytes(uint32_t maxFrameBytes) { maxFrameBytes_ = maxFrameBytes; }

    enum class Step { Ready, NeedMore, Failed };
    // Ready with the next whole message in `message`; NeedMore until its last byte arrived;
    // Failed with the reason in `error` for a frame over the limit, an empty frame, bytes that
    // are not one well-formed CBOR item, or an item that is not a map. After a failure the
    // reader is of no further use.
    Step next(QCborMap& message, std::string& error);

    // Bytes received and not yet taken as messages.
    qsizetype buffered() const { return buffer_.size() - start_; }

  private:
    QByteArray buffer_;
    qsizetype start_ = 0;   // where the next frame begins in buffer_
    qsizetype filled_ = 0;  // the size of buffer_ before the last reserve
    uint32_t maxFrameBytes_;
};

}  // namespace kvx::detail
