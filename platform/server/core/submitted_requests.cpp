#include "core/submitted_requests.h"

#include <QTimer>
#include <cerrno>

#include "core/http_text.h"
#include "core/streamed_body.h"
#include "platform/errors.h"
#include "platform/text.h"

namespace zalvo::server {

struct SubmittedRequests::Job {
    std::shared_ptr<IZalvo> plugin;
    std::string pluginName;
    std::string resource;
    std::string source;
    std::string headerLines;
    std::string protocol;
    std::string identifier;
    std::string peer;  // who the plugin knows the request comes from; "" when it did not say
    // The reply, handed over piece by piece.
    std::string header;
    std::string body;
    size_t bodyPosition = 0;
    UniqueFd file;
    std::shared_ptr<BodySource> streamed;  // a plugin's streamed answer, in place of a file
    std::shared_ptr<BodyStream> stream;
    Bytes piece;  // the buffer a file's or stream's pieces are read into, kept for the next
    uint64_t offset = 0;
    uint64_t remaining = 0;
    bool first = true;
};

namespace {

// The request headers of a submitted request: "Name: value" lines split at CR LF or LF.
std::vector<std::pair<std::string, std::string>> parseHeaderLines(const std::string& text) {
    std::vector<std::pair<std::string, std::string>> headers;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos) {
            end = text.size();
        }
        std::string line = text.substr(pos, end - pos);
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        size_t colon = line.find(':');
        if (colon != std::string::npos && colon > 0) {
            size_t start = line.find_first_not_of(" \t", colon + 1);
            headers.emplace_back(line.substr(0, colon),
                                 start == std::string::npos ? "" : line.substr(start));
        }
        pos = end + 1;
    }
    return headers;
}

}  // namespace

SubmittedRequests::SubmittedRequests(Logs& logs, const Pipeline& pipeline, PluginHost& plugins,
                                     QObject& context, Hooks hooks)
    : logs_(logs),
      pipeline_(pipeline),
      plugins_(plugins),
      context_(context),
      hooks_(std::move(hooks)) {}

SubmittedRequests::~SubmittedRequests() = default;

void SubmittedRequests::clear() {
    jobs_.clear();
}

void SubmittedRequests::submit(const std::shared_ptr<IZalvo>& plugin, const std::string& resource,
                               const std::string& source, const std::string& headerLines,
                               const std::string& protocol, const std::string& identifier,
                               const std::string& peer) {
    if (!plugin) {
        throw platform::detailedError(platform::err::ObjectNotSet, "SubmitRequest",
                                      "no plugin to answer");
    }
    if (hooks_.stopping()) {
        return;  // no answer can come any more
    }
    auto job = std::make_shared<Job>();
    job->plugin = plugin;
    job->pluginName = plugins_.nameOf(plugin.get());
    job->resource = resource;
    job->source = source;
    job->headerLines = headerLines;
    job->protocol = protocol;
    job->identifier = identifier;
    job->peer = peer;
    jobs_.push_back(job);
    // Answered from the event loop, never inside this call.
    QTimer::singleShot(0, &context_, [this, weak = std::weak_ptr<Job>(job)] {
        if (auto j = weak.lock()) {
            run(j);
        }
    });
}

void SubmittedRequests::run(const std::shared_ptr<Job>& job) {
    try {
        answer(job);
    } catch (const std::exception& e) {
        // Nothing may leave an event handler; the plugin waits for no more pieces.
        logs_.event("Submitted request for " + job->resource + " failed: " + e.what(), true);
        jobs_.remove(job);
    }
}

void SubmittedRequests::answer(const std::shared_ptr<Job>& job) {
    auto headers = parseHeaderLines(job->headerLines);
    HttpRequest request;
    request.method = "GET";
    request.source = job->source;
    // Failed logins count per peer the plugin names, never per the source a peer claims.
    request.loginKey =
        job->peer.empty() ? "submitted requests" : "submitted requests from " + job->peer;
    request.protocol = job->protocol.empty() ? "HTTP/1.1" : job->protocol;
    request.header = [headers](std::string_view name) {
        for (const auto& [key, value] : headers) {
            if (platform::equalsIgnoreCase(key, name)) {
                return value;
            }
        }
        return std::string();
    };
    request.site = hooks_.siteFor(request.header("Host"));
    const std::string& resource = job->resource;
    bool urlForm = !resource.empty() &&
                   (resource[0] == '/' || platform::toLower(resource.substr(0, 7)) == "http://" ||
                    platform::toLower(resource.substr(0, 8)) == "https://");
    if (urlForm) {
        request.target = resource.substr(0, resource.find_first_of("?#"));
        if (size_t mark = resource.find('?'); mark != std::string::npos) {
            request.query = resource.substr(mark + 1, resource.find('#', mark) - mark - 1);
        }
    } else {
        request.target = resource;
        request.targetIsResource = true;
    }
    Exchange exchange;
    exchange.request = request;
    if (!pipeline_.begin(exchange)) {
        if (hooks_.stopping()) {
            pipeline_.refuseStopping(exchange);
        } else {
            if (!plugins_.empty()) {
                exchange.pluginFolder = plugins_.newRequest(exchange.record);
            }
            pipeline_.finish(exchange);
        }
    }
    HttpResponse& response = exchange.response;
    hooks_.log(request, response);

    std::string header = (job->protocol.empty() ? std::string("HTTP/1.1") : job->protocol) + " " +
                         std::to_string(response.status) + " " + reasonPhrase(response.status);
    for (const auto& [name, value] : response.headers) {
        header += "\r\n" + name + ": " + value;
    }
    if (!response.stream) {
        header += "\r\nContent-Length: " + std::to_string(response.bodySize());
    }
    job->header = std::move(header);
    if (response.stream) {
        job->stream = std::move(response.stream);
    } else if (response.bytes) {
        job->body = response.bytes->substr(response.offset, response.length);
    } else if (response.hasFile()) {
        job->file = std::move(response.file);
        job->offset = response.offset;
        job->remaining = response.length;
    } else if (response.source) {
        job->streamed = std::move(response.source);
        job->offset = response.offset;
        job->remaining = response.length;
    } else {
        job->body = std::move(response.body);
    }
    deliverPiece(job);
}

void SubmittedRequests::deliverPiece(const std::weak_ptr<Job>& weak) {
    auto job = weak.lock();
    if (!job) {
        return;
    }
    Bytes body;
    Bytes& data = job->file || job->stream ? job->piece : body;
    bool complete = false;
    if (job->stream) {
        data.resize(kReplyPieceSize);
        ssize_t n = job->stream->read(reinterpret_cast<char*>(data.data()), data.size());
        if (n < 0) {
            logs_.event("Submitted request for " + job->resource + ": the answer was cut off",
                        true);
        }
        data.resize(n > 0 ? static_cast<size_t>(n) : 0);
        complete = n <= 0;
        if (complete) {
            job->stream.reset();
        }
    } else if (job->file) {
        auto want = static_cast<size_t>(std::min<uint64_t>(job->remaining, kReplyPieceSize));
        data.resize(want);
        size_t got = 0;
        while (got < want) {
            ssize_t n = ::pread(job->file.get(), data.data() + got, want - got,
                                static_cast<off_t>(job->offset + got));
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                logs_.event("Submitted request for " + job->resource +
                                ": the file could not "
                                "be read to its end",
                            true);
                job->remaining = got;  // this piece is the last
                break;
            }
            got += static_cast<size_t>(n);
        }
        data.resize(got);
        job->offset += got;
        job->remaining -= got;
        complete = job->remaining == 0;
    } else if (job->streamed) {
        auto want = static_cast<size_t>(std::min<uint64_t>(job->remaining, kReplyPieceSize));
        std::string piece, why;
        if (!readWhole(*job->streamed, job->offset, want, piece, why)) {
            logs_.event("Submitted request for " + job->resource +
                            ": the answer could not be read to its end (" + why + ")",
                        true);
            job->remaining = piece.size();  // this piece is the last
        }
        data.assign(piece.begin(), piece.end());
        job->offset += piece.size();
        job->remaining -= piece.size();
        complete = job->remaining == 0;
    } else {
        size_t take = std::min(kReplyPieceSize, job->body.size() - job->bodyPosition);
        data.assign(job->body.begin() + static_cast<std::ptrdiff_t>(job->bodyPosition),
                    job->body.begin() + static_cast<std::ptrdiff_t>(job->bodyPosition + take));
        job->bodyPosition += take;
        complete = job->bodyPosition >= job->body.size();
    }
    std::string identifier = job->identifier;
    std::string header = job->first ? job->header : std::string();
    job->first = false;
    bool bComplete = complete;
    plugins_.guarded(job->pluginName, "requestReply",
                     [&] { job->plugin->requestReply(identifier, bComplete, data, header); });
    if (complete) {
        jobs_.remove(job);
        return;
    }
    QTimer::singleShot(0, &context_, [this, weak] { deliverPiece(weak); });
}

}  // namespace zalvo::server
