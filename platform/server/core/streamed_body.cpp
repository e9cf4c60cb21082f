#include "core/streamed_body.h"

#include <microhttpd.h>

#include <algorithm>
#include <exception>

#include "core/http_text.h"
#include "core/listener.h"
#include "core/pipeline.h"
#include "platform/errors.h"

namespace zalvo::server {
namespace {

// Why a read failed, for the event log.
std::string failure(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const platform::Error& e) {
        return "Error " + std::to_string(e.number()) + ": " + e.description();
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "an unknown exception";
    }
}

struct Streamed {
    std::shared_ptr<BodySource> source;
    uint64_t offset = 0;
    uint64_t length = 0;
    std::string resource;
    std::string client;
    ExchangeHandler* handler = nullptr;
};

void logBroken(ExchangeHandler& handler, const std::string& resource, const std::string& client,
               const std::string& why) {
    try {
        handler.event("The answer for " + resource + " to " + client +
                          " could not be read to its end (" + why + "); that connection is closed",
                      true);
    } catch (...) {
    }
}

ssize_t readStreamed(void* cls, uint64_t position, char* buffer, size_t size) {
    auto* body = static_cast<Streamed*>(cls);
    size_t wanted = static_cast<size_t>(std::min<uint64_t>(size, body->length - position));
    try {
        size_t n = body->source->readAt(body->offset + position, reinterpret_cast<uint8_t*>(buffer),
                                        wanted);
        if (n > 0 && n <= wanted) {
            return static_cast<ssize_t>(n);
        }
        logBroken(*body->handler, body->resource, body->client, "the body ended early");
    } catch (...) {
        logBroken(*body->handler, body->resource, body->client, failure(std::current_exception()));
    }
    return MHD_CONTENT_READER_END_WITH_ERROR;
}

void deleteStreamed(void* cls) {
    delete static_cast<Streamed*>(cls);
}

void deleteText(void* cls) {
    delete static_cast<std::string*>(cls);
}

}  // namespace

bool readWhole(BodySource& source, uint64_t offset, uint64_t length, std::string& out,
               std::string& why) {
    out.resize(static_cast<size_t>(length));
    size_t got = 0;
    try {
        while (got < out.size()) {
            size_t n = source.readAt(offset + got, reinterpret_cast<uint8_t*>(out.data() + got),
                                     out.size() - got);
            if (n == 0 || n > out.size() - got) {
                why = "the body ended early";
                out.resize(got);
                return false;
            }
            got += n;
        }
    } catch (...) {
        why = failure(std::current_exception());
        out.resize(got);
        return false;
    }
    return true;
}

void Pipeline::serveStreamed(std::shared_ptr<BodySource> source, const std::string& type,
                             const HttpRequest& request, HttpResponse& response) const {
    uint64_t size = source->size();
    if (answeredNotModified(source->entityTag(), size, type, request, response)) {
        return;
    }
    if (!selectRange(request, size, type, response)) {
        return;
    }
    if (response.length > 0) {
        response.source = std::move(source);
    }
}

MHD_Response* streamedResponse(HttpResponse& response, bool head, const std::string& client,
                               ExchangeHandler& handler) {
    std::shared_ptr<BodySource> source = std::move(response.source);
    if (!head && response.length <= kSmallStreamSize) {
        auto* text = new std::string;
        std::string why;
        if (!readWhole(*source, response.offset, response.length, *text, why)) {
            delete text;
            logBroken(handler, response.resource, client, why);
            return nullptr;
        }
        MHD_Response* reply = MHD_create_response_from_buffer_with_free_callback_cls(
            text->size(), text->data(), &deleteText, text);
        if (!reply) {
            delete text;
        }
        return reply;
    }
    auto* body = new Streamed{std::move(source), response.offset, response.length,
                              response.resource, client,          &handler};
    size_t block = static_cast<size_t>(std::min<uint64_t>(response.length, kStreamPieceSize));
    MHD_Response* reply = MHD_create_response_from_callback(response.length, block, &readStreamed,
                                                            body, &deleteStreamed);
    if (!reply) {
        delete body;
    }
    return reply;
}

}  // namespace zalvo::server
