// The bodies of the server's answers, one maker for each kind, as the library's responses.

#include "core/response_bodies.h"

#include <microhttpd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "core/body_stream.h"
#include "core/listener.h"
#include "core/pipeline.h"

namespace zalvo::server {
namespace {

void deleteBody(void* body) {
    delete static_cast<std::string*>(body);
}

// The body of a file answer.
struct FileBody {
    UniqueFd file;
    uint64_t offset = 0;
    uint64_t length = 0;
    std::string resource;
    std::string source;
    ExchangeHandler* handler = nullptr;
};

ssize_t readFileBody(void* cls, uint64_t position, char* buffer, size_t size) {
    auto* body = static_cast<FileBody*>(cls);
    size_t wanted = static_cast<size_t>(std::min<uint64_t>(size, body->length - position));
    ssize_t n;
    do {
        n = ::pread(body->file.get(), buffer, wanted, static_cast<off_t>(body->offset + position));
    } while (n < 0 && errno == EINTR);
    if (n > 0) {
        return n;
    }
    // Shorter than when it was measured, or unreadable: the announced length cannot be kept.
    try {
        body->handler->event("The file of " + body->resource +
                                 " became shorter while it was sent to " + body->source +
                                 "; that connection is closed",
                             true);
    } catch (...) {
    }
    return MHD_CONTENT_READER_END_WITH_ERROR;
}

void deleteFileBody(void* body) {
    delete static_cast<FileBody*>(body);
}

}  // namespace

MHD_Response* smallFileResponse(HttpResponse& response, ExchangeHandler& handler) {
    // Small files go out with their header in one piece.
    auto* body = new std::string(response.length, '\0');
    size_t got = 0;
    while (got < body->size()) {
        ssize_t n = ::pread(response.file.get(), body->data() + got, body->size() - got,
                            static_cast<off_t>(response.offset + got));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        got += static_cast<size_t>(n);
    }
    if (got < body->size()) {
        // The file became shorter since it was measured: its header would lie.
        delete body;
        handler.event("The file of " + response.resource +
                          " became shorter while it was read; the connection is closed",
                      true);
        return nullptr;
    }
    MHD_Response* reply = MHD_create_response_from_buffer_with_free_callback_cls(
        body->size(), body->data(), &deleteBody, body);
    if (!reply) {
        delete body;
    }
    response.file.reset();
    return reply;
}

MHD_Response* heldBytesResponse(HttpResponse& response) {
    auto* held = new std::shared_ptr<const std::string>(std::move(response.bytes));
    // The library only reads the buffer; its interface takes it as writable.
    char* data = const_cast<char*>((*held)->data()) + response.offset;
    MHD_Response* reply = MHD_create_response_from_buffer_with_free_callback_cls(
        static_cast<size_t>(response.length), data,
        [](void* cls) { delete static_cast<std::shared_ptr<const std::string>*>(cls); }, held);
    if (!reply) {
        delete held;
    }
    return reply;
}

MHD_Response* fileResponse(HttpResponse& response, const std::string& client,
                           ExchangeHandler& handler) {
    // Read in large pieces as it is sent (a HEAD reads nothing). The library would send a
    // file descriptor with sendfile on a corked socket, which costs far more than copying
    // through one buffer, and would retry for ever on a file that became shorter.
    auto* body = new FileBody;
    body->file = std::move(response.file);
    body->offset = response.offset;
    body->length = response.length;
    body->resource = response.resource;
    body->source = client;
    body->handler = &handler;
    size_t block = static_cast<size_t>(std::min<uint64_t>(response.length, kFileBlockSize));
    MHD_Response* reply = MHD_create_response_from_callback(response.length, block, &readFileBody,
                                                            body, &deleteFileBody);
    if (!reply) {
        delete body;
    }
    return reply;
}

MHD_Response* madeResponse(HttpResponse& response) {
    // Made while it is sent, in pieces of the block size; its length is not known, so
    // it goes out chunked (or until the connection closes, for HTTP/1.0).
    auto* holder = new std::shared_ptr<BodyStream>(std::move(response.stream));
    MHD_Response* reply = MHD_create_response_from_callback(
        MHD_SIZE_UNKNOWN, kFileBlockSize,
        [](void* cls, uint64_t, char* buffer, size_t size) -> ssize_t {
            auto& stream = *static_cast<std::shared_ptr<BodyStream>*>(cls);
            ssize_t n = stream->read(buffer, size);
            if (n < 0) {
                return MHD_CONTENT_READER_END_WITH_ERROR;
            }
            return n == 0 ? MHD_CONTENT_READER_END_OF_STREAM : n;
        },
        holder, [](void* cls) { delete static_cast<std::shared_ptr<BodyStream>*>(cls); });
    if (!reply) {
        delete holder;
    }
    return reply;
}

MHD_Response* notModifiedResponse(const HttpResponse& response) {
    // The library gives every answer that keeps its connection a Content-Length, and
    // sends no body with a 304: its length is the one the 200 answer would have.
    MHD_Response* reply = MHD_create_response_from_callback(
        response.length, 4096,
        [](void*, uint64_t, char*, size_t) -> ssize_t { return MHD_CONTENT_READER_END_WITH_ERROR; },
        nullptr, nullptr);
    return reply;
}

MHD_Response* textResponse(HttpResponse& response) {
    auto* body = new std::string(std::move(response.body));
    MHD_Response* reply = MHD_create_response_from_buffer_with_free_callback_cls(
        body->size(), body->data(), &deleteBody, body);
    if (!reply) {
        delete body;
    }
    return reply;
}

}  // namespace zalvo::server
