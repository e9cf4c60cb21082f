// Answering a request: the library's calls for it checked (the head, the limits), handed to
// the exchange handler, and the answer queued with the maker for its body.

#include "core/listener.h"
#include "core/listener_state.h"

#include "core/head_checks.h"
#include "core/http_text.h"
#include "core/own_pages.h"
#include "core/response_bodies.h"
#include "core/streamed_body.h"
#include "platform/text.h"

namespace zalvo::server {
namespace {

// Hands each header of the connection's request to `field`.
MHD_Result walkHeader(void* cls, MHD_ValueKind, const char* key, size_t keySize, const char* value,
                      size_t valueSize) {
    const auto& field = *static_cast<const HeadField*>(cls);
    return field(key, keySize, value, valueSize) ? MHD_YES : MHD_NO;
}

// The head checks on the library's buffer. `uri` is the target as the request line has it;
// `uriStart` is where it lies in the library's buffer, which has NULs written into its query
// by now.
std::string headProblem(MHD_Connection* connection, const char* method, const char* version,
                        const std::string& uri, const char* uriStart, size_t uriLength) {
    HeadTexts head;
    head.method = method;
    head.version = version;
    head.uri = uri;
    head.uriStart = uriStart;
    head.uriLength = uriLength;
    const MHD_ConnectionInfo* size =
        MHD_get_connection_info(connection, MHD_CONNECTION_INFO_REQUEST_HEADER_SIZE);
    if (size && method) {
        head.end = method + size->header_size;
    }
    return zalvo::server::headProblem(head, [connection](const HeadField& field) {
        MHD_get_connection_values_n(connection, MHD_HEADER_KIND, &walkHeader,
                                    const_cast<HeadField*>(&field));
    });
}

}  // namespace

int Listener::refuse(MHD_Connection* connection, Call& call, int status, const std::string& why) {
    HttpResponse& response = call.exchange.response;
    response = HttpResponse();
    response.status = status;
    response.resource = call.uri;
    response.body = errorPage(status, why);
    response.headers.emplace_back("Content-Type", "text/html; charset=utf-8");
    response.headers.emplace_back("Content-Security-Policy", ownPagePolicy());
    // What follows the head may be anything: the connection ends with this answer.
    response.headers.emplace_back("Connection", "close");
    return respond(connection, call);
}

int Listener::refuseLongHead(MHD_Connection* connection, Call& call) {
    std::string why =
        "The request head is longer than " + std::to_string(limits_.headBytes) + " bytes.";
    const MHD_ConnectionInfo* fd =
        MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
    if (site_.config.tls() || !fd) {
        return refuse(connection, call, 431, why);
    }
    // The head may fill the connection's buffer so that no room is left for the answer's
    // head: the short answer is written to the socket directly (nothing else is being sent
    // on it now: the previous answer went out before this head was read) and the connection
    // then closed.
    HttpResponse& response = call.exchange.response;
    response = HttpResponse();
    response.status = 431;
    response.resource = call.uri;
    response.body = errorPage(431, why);
    call.phase = Call::Answered;
    handler_.log(call.exchange);
    std::string text =
        "HTTP/1.1 431 Request Header Fields Too Large\r\nConnection: close\r\n"
        "Content-Type: text/html; charset=utf-8\r\nContent-Length: " +
        std::to_string(response.body.size()) + "\r\n\r\n" + response.body;
    [[maybe_unused]] ssize_t sent = ::send(fd->connect_fd, text.data(), text.size(), MSG_NOSIGNAL);
    return 0;
}

int Listener::answer(MHD_Connection* connection, const char* url, const char* method,
                     const char* version, const char* uploadData, size_t* uploadSize,
                     void** requestState) {
    auto* call = static_cast<Call*>(*requestState);
    if (!call) {
        call = new Call;  // no request line was logged (not expected)
        call->uri = url ? url : "";
        *requestState = call;
    }
    try {
        int phase = call->phase;
        if (phase == Call::Started) {
            // The head is complete.
            if (Connection* state = connectionOf(connection)) {
                state->headDeadline = 0;
            }
            call->phase = Call::Checked;
            HttpRequest& request = call->exchange.request;
            request.site = index_;
            request.method = method ? method : "";
            request.target = url ? url : "";
            if (size_t mark = call->uri.find('?'); mark != std::string::npos) {
                request.query = call->uri.substr(mark + 1);
            }
            request.protocol = version ? version : "";
            if (Connection* state = connectionOf(connection)) {
                request.source = state->source;
            } else {
                request.source = clientAddress(connection);
            }
            request.header = [connection](std::string_view name) {
                // By length, so that no copy of the name is made for the lookup.
                const char* value = nullptr;
                size_t length = 0;
                if (MHD_lookup_connection_value_n(connection, MHD_HEADER_KIND, name.data(),
                                                  name.size(), &value, &length) != MHD_YES ||
                    !value) {
                    return std::string();
                }
                return std::string(value, length);
            };
            std::string problem = headProblem(connection, method, version, call->uri,
                                              call->uriStart, call->uriLength);
            if (!problem.empty()) {
                return refuse(connection, *call, 400, "The request is refused: " + problem + ".");
            }
            const MHD_ConnectionInfo* size =
                MHD_get_connection_info(connection, MHD_CONNECTION_INFO_REQUEST_HEADER_SIZE);
            if (size && size->header_size > limits_.headBytes) {
                // Longer heads than the buffer holds are refused by the library itself.
                return refuseLongHead(connection, *call);
            }
            if (request.method == "POST") {
                // An upload: refused before its body is read, or read into its folder.
                if (handler_.beginUpload(call->exchange)) {
                    call->exchange.response.headers.emplace_back("Connection", "close");
                    const char* expect =
                        MHD_lookup_connection_value(connection, MHD_HEADER_KIND, "Expect");
                    const char* length =
                        MHD_lookup_connection_value(connection, MHD_HEADER_KIND, "Content-Length");
                    bool waitsForUs = expect && platform::equalsIgnoreCase(expect, "100-continue");
                    // A body longer than an upload may be is not read at all.
                    if (waitsForUs || (length && std::string_view(length) == "0") ||
                        call->exchange.response.status == 413) {
                        call->phase = Call::Answered;
                        return respond(connection, *call);
                    }
                    call->answerAfterBody = true;
                    return 1;
                }
                call->parser =
                    std::make_unique<MultipartParser>(connection, *call->exchange.upload);
                return 1;
            }
            if (request.method != "GET" && request.method != "HEAD") {
                // Answered before any body is read; the connection then ends.
                call->phase = Call::Answered;
                handler_.begin(call->exchange);
                call->exchange.response.headers.emplace_back("Connection", "close");
                return respond(connection, *call);
            }
            return 1;
        }
        if (call->answerAfterBody) {
            if (*uploadSize != 0) {
                call->dropped += *uploadSize;
                *uploadSize = 0;
                // No more than an upload may bring is read for nothing.
                return call->dropped <= site_.config.uploadLimit ? 1 : 0;
            }
            call->answerAfterBody = false;
            call->phase = Call::Answered;
            return respond(connection, *call);
        }
        if (*uploadSize != 0) {
            if (call->parser && phase == Call::Checked &&
                !call->parser->feed(uploadData, *uploadSize) && call->parser->overLimit()) {
                // A body without a length that grows past the limit: the library cannot
                // answer in the middle of a body, so the connection ends here.
                call->parser.reset();
                call->phase = Call::Answered;
                handler_.refuseUpload(call->exchange);
                handler_.log(call->exchange);
                return 0;
            }
            *uploadSize = 0;  // a body of GET or HEAD is read and dropped
            return 1;
        }
        if (call->parser && phase == Call::Checked) {
            bool whole = call->parser->finish();
            call->parser.reset();
            if (!whole) {
                handler_.refuseUpload(call->exchange);
                call->exchange.response.headers.emplace_back("Connection", "close");
                return respond(connection, *call);
            }
        }
        if (phase != Call::Checked) {
            return 1;  // answered already
        }
        call->phase = Call::Answered;
        if (handler_.begin(call->exchange)) {
            return respond(connection, *call);
        }
        if (handler_.needsPass()) {
            handler_.pass(call->exchange);
        }
        handler_.finish(call->exchange);
        return respond(connection, *call);
    } catch (...) {
        // Nothing may leave this callback of a C library.
        call->phase = Call::Answered;
        HttpResponse& response = call->exchange.response;
        response = HttpResponse();
        response.status = 500;
        response.resource = call->uri;
        response.body = errorPage(500);
        response.headers.emplace_back("Content-Type", "text/html; charset=utf-8");
        return respond(connection, *call);
    }
}

int Listener::respond(MHD_Connection* connection, Call& call) {
    call.phase = Call::Answered;
    HttpResponse& response = call.exchange.response;
    handler_.log(call.exchange);
    MHD_Response* reply = nullptr;
    bool head = call.exchange.request.method == "HEAD";
    const std::string& client = call.exchange.request.source;
    if (response.bytes) {
        reply = heldBytesResponse(response);
    } else if (response.hasFile() && response.length > 0 && response.length <= kSmallFileSize &&
               !head) {
        reply = smallFileResponse(response, handler_);
    } else if (response.hasFile() && response.length > 0) {
        reply = fileResponse(response, client, handler_);
    } else if (response.source) {
        reply = streamedResponse(response, head, client, handler_);
    } else if (response.stream && !head) {
        reply = madeResponse(response);
    } else if (response.status == 304) {
        reply = notModifiedResponse(response);
    } else {
        reply = textResponse(response);
    }
    if (!reply) {
        return 0;
    }
    for (const auto& [name, value] : response.headers) {
        MHD_add_response_header(reply, name.c_str(), value.c_str());
    }
    MHD_Result queued =
        MHD_queue_response(connection, static_cast<unsigned>(response.status), reply);
    MHD_destroy_response(reply);
    return queued == MHD_YES;
}

}  // namespace zalvo::server
