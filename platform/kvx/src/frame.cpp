#include "frame.h"

#include <QBuffer>
#include <QCborStreamReader>
#include <QCborStreamWriter>
#include <QCborValue>
#include <cstring>

namespace kvx::detail {

QByteArray encodeFrame(const QCborMap& message) {
    QByteArray frame(4, '\0');
    {
        // Written after the four bytes of the length.
        QBuffer buffer(&frame);
        buffer.open(QIODevice::WriteOnly | QIODevice::Append);
        QCborStreamWriter writer(&buffer);
        message.toCborValue().toCbor(writer);
    }
    setFrameLength(frame);
    return frame;
}

void setFrameLength(QByteArray& frame) {
    auto length = static_cast<uint32_t>(frame.size() - 4);
    frame[0] = static_cast<char>(length >> 24);
    frame[1] = static_cast<char>(length >> 16);
    frame[2] = static_cast<char>(length >> 8);
    frame[3] = static_cast<char>(length);
}

void FrameReader::append(const QByteArray& bytes) {
    char* room = reserve(bytes.size());
    std::memcpy(room, bytes.constData(), static_cast<size_t>(bytes.size()));
    commit(bytes.size());
}

char* FrameReader::reserve(qsizetype size) {
    // Bytes already taken are dropped before the buffer would grow past them.
    if (start_ > 0 && (start_ >= buffer_.size() || start_ > (64 << 10))) {
        buffer_.remove(0, start_);
        start_ = 0;
    }
    filled_ = buffer_.size();
    buffer_.resize(filled_ + size);
    return buffer_.data() + filled_;
}

void FrameReader::commit(qsizetype filled) {
    buffer_.resize(filled_ + filled);
}

FrameReader::Step FrameReader::next(QCborMap& message, std::string& error) {
    if (buffered() < 4) {
        return Step::NeedMore;
    }
    const auto* head = reinterpret_cast<const unsigned char*>(buffer_.constData() + start_);
    uint32_t length = (uint32_t{head[0]} << 24) | (uint32_t{head[1]} << 16) |
                      (uint32_t{head[2]} << 8) | uint32_t{head[3]};
    if (length > maxFrameBytes_) {
        error = "a frame of " + std::to_string(length) + " bytes is over the limit of " +
                std::to_string(maxFrameBytes_) + " bytes";
        return Step::Failed;
    }
    if (length == 0) {
        error = "an empty frame";
        return Step::Failed;
    }
    if (buffered() < 4 + static_cast<qsizetype>(length)) {
        return Step::NeedMore;
    }
    // Parsed where it lies; the value copies what it keeps.
    QByteArray body = QByteArray::fromRawData(buffer_.constData() + start_ + 4, length);
    QCborStreamReader reader(body);
    QCborValue value = QCborValue::fromCbor(reader);
    if (reader.lastError() != QCborError::NoError) {
        error = "malformed CBOR (" + reader.lastError().toString().toStdString() + ")";
        return Step::Failed;
    }
    if (reader.currentOffset() != body.size()) {
        error = "malformed CBOR (bytes after the message)";
        return Step::Failed;
    }
    if (!value.isMap()) {
        error = "a message that is not a CBOR map";
        return Step::Failed;
    }
    message = value.toMap();
    start_ += 4 + static_cast<qsizetype>(length);
    if (start_ == buffer_.size()) {
        // Nothing left: the memory of a large frame goes with it.
        buffer_.clear();
        start_ = 0;
    }
    return Step::Ready;
}

}  // namespace kvx::detail
