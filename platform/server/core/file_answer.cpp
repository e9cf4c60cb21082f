// Answers whose body is known in full, a file or a plugin's bytes: the conditions, the
// ranges and the headers they carry.

#include <sys/stat.h>

#include <ctime>

#include "core/http_text.h"
#include "core/pipeline.h"

namespace zalvo::server {
namespace {

bool isHtmlType(std::string_view type) {
    return type.substr(0, 9) == "text/html";
}

}  // namespace

bool Pipeline::answeredNotModified(const std::string& tag, uint64_t size, const std::string& type,
                                   const HttpRequest& request, HttpResponse& response) const {
    response.headers.emplace_back("Content-Type", type);
    response.headers.emplace_back("ETag", tag);
    response.headers.emplace_back("Accept-Ranges", "bytes");
    std::string noneMatch = request.header ? request.header("If-None-Match") : std::string();
    if (noneMatch.empty() || !noneMatchHolds(noneMatch, tag)) {
        return false;
    }
    response.status = 304;
    response.length = size;
    return true;
}

void Pipeline::serveBody(std::string body, const std::string& type, const HttpRequest& request,
                         HttpResponse& response) const {
    if (answeredNotModified(entityTag(body), body.size(), type, request, response)) {
        return;
    }
    std::string rangeHeader = request.header ? request.header("Range") : std::string();
    RangeRequest range =
        rangeHeader.empty() ? RangeRequest{} : parseRange(rangeHeader, body.size());
    switch (range.kind) {
        case RangeRequest::Kind::Unsatisfiable:
            fail(response, 416);
            response.headers.emplace_back("Content-Range",
                                          "bytes */" + std::to_string(body.size()));
            return;
        case RangeRequest::Kind::Partial:
            response.status = 206;
            response.headers.emplace_back("Content-Range",
                                          "bytes " + std::to_string(range.range.first) + "-" +
                                              std::to_string(range.range.last) + "/" +
                                              std::to_string(body.size()));
            response.body = body.substr(range.range.first, range.range.length());
            return;
        case RangeRequest::Kind::Whole:
            response.body = std::move(body);
            response.pageView = request.method == "GET" && isHtmlType(type);
            return;
    }
}

bool Pipeline::selectRange(const HttpRequest& request, uint64_t size, std::string_view type,
                           HttpResponse& response) const {
    std::string rangeHeader = request.header ? request.header("Range") : std::string();
    RangeRequest range = rangeHeader.empty() ? RangeRequest{} : parseRange(rangeHeader, size);
    switch (range.kind) {
        case RangeRequest::Kind::Unsatisfiable:
            fail(response, 416);
            response.headers.emplace_back("Content-Range", "bytes */" + std::to_string(size));
            return false;
        case RangeRequest::Kind::Partial:
            response.status = 206;
            response.offset = range.range.first;
            response.length = range.range.length();
            response.headers.emplace_back(
                "Content-Range", "bytes " + std::to_string(range.range.first) + "-" +
                                     std::to_string(range.range.last) + "/" + std::to_string(size));
            return true;
        case RangeRequest::Kind::Whole:
            response.status = 200;
            response.offset = 0;
            response.length = size;
            response.pageView = request.method == "GET" && isHtmlType(type);
            return true;
    }
    return true;
}

void Pipeline::serveFile(UniqueFd fd, std::shared_ptr<const std::string> bytes,
                         const struct stat& st, const std::string& typeName,
                         const HttpRequest& request, HttpResponse& response) const {
    // O_NONBLOCK changes nothing for a regular file: no fcntl is needed to send it.
    auto size = static_cast<uint64_t>(st.st_size);
    std::string type = mime_.forName(typeName);
    response.headers.reserve(response.headers.size() + 4);
    response.headers.emplace_back("Content-Type", type);
    response.headers.emplace_back("Last-Modified", formatHttpDate(st.st_mtime));
    response.headers.emplace_back("Accept-Ranges", "bytes");

    // The conditions in the order HTTP gives them: a file changed after the date a client
    // relies on fails; "*" matches any existing file (files carry no entity tag, so no
    // other tag does), and a client that sent one leaves If-Modified-Since unread.
    auto header = [&](std::string_view name) {
        return request.header ? request.header(name) : std::string();
    };
    if (auto unmodified = parseHttpDate(header("If-Unmodified-Since"));
        unmodified && st.st_mtime > *unmodified) {
        fail(response, 412, "The file has changed since the time the request names.");
        return;
    }
    std::string noneMatch = header("If-None-Match");
    std::string since = noneMatch.empty() ? header("If-Modified-Since") : std::string();
    bool notModified = !noneMatch.empty() && noneMatchHolds(noneMatch, "");
    if (!since.empty()) {
        auto time = parseHttpDate(since);
        notModified = time && st.st_mtime <= *time && *time <= std::time(nullptr);
    }
    if (notModified) {
        response.status = 304;
        response.length = size;
        return;
    }
    if (!selectRange(request, size, type, response)) {
        return;
    }
    if (bytes) {
        response.bytes = std::move(bytes);
    } else {
        response.file = std::move(fd);
    }
}

}  // namespace zalvo::server
