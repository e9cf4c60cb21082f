#include "core/upload.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>

#include "core/auth.h"
#include "core/folder_answer.h"
#include "core/http_text.h"
#include "core/listing.h"
#include "core/own_pages.h"
#include "core/resource.h"
#include "platform/text.h"

namespace zalvo::server {
namespace {

// Files that hold settings next to the programs that read them; an upload never takes
// such a name, wherever it goes.
constexpr std::string_view kSettingsFiles[] = {"Zalvo.xml", "Tovrek.xml", "Tarrow.xml",
                                               "Morvit.xml", "PageStyles.xml"};

std::string randomHex() {
    std::random_device device;
    std::string text;
    for (int i = 0; i < 4; ++i) {
        char part[9];
        std::snprintf(part, sizeof part, "%08x", static_cast<unsigned>(device()));
        text += part;
    }
    return text;
}

std::string quoted(const std::string& text) {
    return "\"" + platform::replaceAll(text, "\"", "\\\"") + "\"";
}

std::string whoAndWhere(const Exchange& exchange, const Site& site) {
    const HttpRequest& request = exchange.request;
    auto auth = parseAuthorization(request.header ? request.header("Authorization") : "");
    std::string text = "Upload to site " + quoted(site.config.name) + " " + exchange.resource +
                       " from " + request.source;
    if (auth.kind == AuthorizationHeader::Kind::Basic) {
        text += " as user " + quoted(auth.credentials.user);
    }
    return text;
}

bool wantsJson(const HttpRequest& request) {
    std::string accept = request.header ? request.header("Accept") : std::string();
    return accept.find("application/json") != std::string::npos &&
           accept.find("text/html") == std::string::npos;
}

// Opens a folder without following a symbolic link on the way.
UniqueFd openFolder(const std::string& path, int& error) {
    open_how how{};
    how.flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
    how.resolve = RESOLVE_NO_SYMLINKS;
    long fd = ::syscall(SYS_openat2, AT_FDCWD, path.c_str(), &how, sizeof how);
    if (fd < 0 && errno == ENOSYS) {
        std::string real = realPathOf(path);
        std::string plain = path.ends_with('/') ? path.substr(0, path.size() - 1) : path;
        if (!real.empty() && real != plain) {
            error = ELOOP;
            return UniqueFd();
        }
        fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    }
    error = fd >= 0 ? 0 : errno;
    return UniqueFd(static_cast<int>(fd));
}

void answerUploadError(Exchange& exchange, int status, const std::string& problem) {
    HttpResponse& response = exchange.response;
    if (wantsJson(exchange.request)) {
        response.status = status;
        response.body =
            "{\"error\":\"" +
            platform::replaceAll(platform::replaceAll(problem, "\\", "\\\\"), "\"", "\\\"") +
            "\"}\n";
        response.headers.emplace_back("Content-Type", "application/json");
        return;
    }
    ownErrorAnswer(response, status, problem);
}

}  // namespace

bool isUploadName(std::string_view name, std::string* why) {
    auto refuse = [&](const char* reason) {
        if (why) {
            *why = reason;
        }
        return false;
    };
    if (name.empty()) {
        return refuse("the name is empty");
    }
    if (name.size() > 255) {
        return refuse("the name is longer than 255 bytes");
    }
    if (!platform::isValidUtf8(name)) {
        return refuse("the name is not valid UTF-8");
    }
    for (size_t i = 0; i < name.size(); ++i) {
        auto u = static_cast<unsigned char>(name[i]);
        if (u < 0x20 || u == 0x7F ||
            (u == 0xC2 && i + 1 < name.size() && static_cast<unsigned char>(name[i + 1]) < 0xA0)) {
            return refuse("the name holds a control character");
        }
        if (name[i] == '/' || name[i] == '\\') {
            return refuse("the name holds \"/\" or \"\\\"");
        }
    }
    if (name.find("..") != std::string_view::npos || name == ".") {
        return refuse("the name holds \"..\" or is \".\"");
    }
    if (name.starts_with(kUploadTempPrefix)) {
        return refuse("the name is reserved for uploads under way");
    }
    for (std::string_view settings : kSettingsFiles) {
        if (platform::equalsIgnoreCase(name, settings)) {
            return refuse("the name is that of a settings file");
        }
    }
    return true;
}

UploadReceiver::UploadReceiver(UniqueFd folder, std::string resource, uint64_t maxBytes,
                               unsigned maxFiles, std::shared_ptr<std::atomic<unsigned>> counter)
    : folder_(std::move(folder)),
      resource_(std::move(resource)),
      maxBytes_(maxBytes),
      maxFiles_(maxFiles),
      counter_(std::move(counter)) {}

UploadReceiver::~UploadReceiver() {
    for (auto& f : files_) {
        if (f.fd >= 0) {
            ::close(f.fd);
        }
        if (!f.renamed && !f.tempName.empty()) {
            ::unlinkat(folder_.get(), f.tempName.c_str(), 0);
        }
    }
    if (counter_) {
        counter_->fetch_sub(1);
    }
}

void UploadReceiver::refuse(int status, std::string problem) {
    if (status_ == 0) {
        status_ = status;
        problem_ = std::move(problem);
    }
}

bool UploadReceiver::countBody(size_t size) {
    bodyBytes_ += size;
    if (bodyBytes_ > maxBytes_) {
        refuse(413, "The upload is larger than the " + humanSize(maxBytes_) + " this site takes.");
    }
    return status_ == 0;
}

bool UploadReceiver::beginFile(std::string_view fileName) {
    if (status_ != 0) {
        return false;
    }
    if (!files_.empty() && files_.back().fd >= 0 && !endFile()) {
        return false;
    }
    std::string why;
    if (!isUploadName(fileName, &why)) {
        refuse(400, "The file name \"" + std::string(fileName) + "\" is refused: " + why + ".");
        return false;
    }
    if (files_.size() >= maxFiles_) {
        refuse(413, "One upload takes at most " + std::to_string(maxFiles_) + " files.");
        return false;
    }
    Received file;
    file.name = std::string(fileName);
    for (int attempt = 0; attempt < 8 && file.fd < 0; ++attempt) {
        file.tempName = std::string(kUploadTempPrefix) + randomHex();
        file.fd = ::openat(folder_.get(), file.tempName.c_str(),
                           O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (file.fd < 0 && errno != EEXIST) {
            break;
        }
    }
    if (file.fd < 0) {
        refuse(500,
               std::string("The folder cannot take a new file: ") + std::strerror(errno) + ".");
        return false;
    }
    files_.push_back(std::move(file));
    return true;
}

bool UploadReceiver::fileData(const char* data, size_t size) {
    if (status_ != 0 || files_.empty() || files_.back().fd < 0) {
        return status_ == 0;
    }
    Received& file = files_.back();
    while (size > 0) {
        ssize_t n = ::write(file.fd, data, size);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            refuse(
                errno == ENOSPC || errno == EDQUOT ? 507 : 500,
                "The file \"" + file.name + "\" cannot be written: " + std::strerror(errno) + ".");
            return false;
        }
        data += n;
        size -= static_cast<size_t>(n);
        file.size += static_cast<uint64_t>(n);
    }
    return true;
}

bool UploadReceiver::endFile() {
    if (files_.empty() || files_.back().fd < 0) {
        return status_ == 0;
    }
    Received& file = files_.back();
    // On disk before it takes its name, so a name never stands for a file cut short.
    bool ok = ::fdatasync(file.fd) == 0;
    int error = errno;
    ok = ::close(file.fd) == 0 && ok;
    file.fd = -1;
    if (!ok) {
        refuse(500,
               "The file \"" + file.name + "\" cannot be written: " + std::strerror(error) + ".");
    }
    return status_ == 0;
}

void UploadReceiver::field(std::string_view name, std::string_view value) {
    if (name == "overwrite") {
        overwrite_ = value == "1" || platform::equalsIgnoreCase(value, "on") ||
                     platform::equalsIgnoreCase(value, "true");
    }
}

std::vector<UploadReceiver::Outcome> UploadReceiver::commit() {
    std::vector<Outcome> outcomes;
    for (auto& f : files_) {
        Outcome outcome{f.name, f.size, false, {}};
        int result = overwrite_ ? ::renameat(folder_.get(), f.tempName.c_str(), folder_.get(),
                                             f.name.c_str())
                                : ::renameat2(folder_.get(), f.tempName.c_str(), folder_.get(),
                                              f.name.c_str(), RENAME_NOREPLACE);
        if (result == 0) {
            f.renamed = true;
            outcome.saved = true;
        } else if (errno == EEXIST || errno == ENOTEMPTY || errno == EISDIR) {
            outcome.why = "a file or folder of that name is already there";
        } else {
            outcome.why = std::strerror(errno);
        }
        outcomes.push_back(std::move(outcome));
    }
    return outcomes;
}

bool prepareUpload(Exchange& exchange, const Site& site, const FolderLimits& limits,
                   FolderCounters& counters, Logs& logs) {
    const HttpRequest& request = exchange.request;
    const std::string& resource = exchange.resource;
    auto refuse = [&](int status, const std::string& problem) {
        answerUploadError(exchange, status, problem);
        logs.event(whoAndWhere(exchange, site) + " refused: " + problem, true);
        return false;
    };
    if (!isFolderResource(resource)) {
        exchange.response.headers.emplace_back("Allow", "GET, HEAD");
        answerUploadError(exchange, 405,
                          "Only GET and HEAD are served here; uploads go to a folder's address, "
                          "ending in \"/\".");
        return false;
    }
    if (!uploadsAllowed(site, resource)) {
        return refuse(403, site.protections.loginFor(resource)
                               ? "This folder takes no uploads."
                               : "This folder takes no uploads: no login protects it.");
    }
    std::string type = request.header ? request.header("Content-Type") : std::string();
    if (platform::toLower(type.substr(0, 19)) != "multipart/form-data") {
        return refuse(415, "An upload is sent as multipart/form-data.");
    }
    std::string length = request.header ? request.header("Content-Length") : std::string();
    if (!length.empty()) {
        bool digits =
            length.size() <= 19 && length.find_first_not_of("0123456789") == std::string::npos;
        if (!digits || std::stoull(length) > site.config.uploadLimit) {
            return refuse(413, "The upload is larger than the " +
                                   humanSize(site.config.uploadLimit) + " this site takes.");
        }
    }
    if (counters.uploads->fetch_add(1) >= limits.uploads) {
        counters.uploads->fetch_sub(1);
        exchange.response.headers.emplace_back("Retry-After", "10");
        return refuse(503, "As many uploads as the server takes at once are under way.");
    }
    int error = 0;
    UniqueFd folder = openFolder(site.map.actualPath(resource), error);
    if (!folder) {
        counters.uploads->fetch_sub(1);
        return refuse(error == ENOENT || error == ENOTDIR ? 404 : 403,
                      error == ELOOP ? "Uploads do not go through symbolic links."
                                     : "The folder cannot be opened.");
    }
    exchange.upload = std::make_shared<UploadReceiver>(
        std::move(folder), resource, site.config.uploadLimit, limits.uploadFiles, counters.uploads);
    return true;
}

void refuseUpload(Exchange& exchange, Logs& logs) {
    UploadReceiver& upload = *exchange.upload;
    std::string problem =
        upload.problem().empty() ? "The upload's body is malformed." : upload.problem();
    int status = upload.status() == 0 ? 400 : upload.status();
    exchange.response = HttpResponse();
    exchange.response.resource = exchange.resource;
    answerUploadError(exchange, status, problem);
    logs.event("Upload to " + exchange.record.siteName + " " + exchange.resource + " from " +
                   exchange.request.source + " refused: " + problem,
               true);
    exchange.upload.reset();  // its files are removed
}

bool finishUpload(Exchange& exchange, const Site& site, Logs& logs) {
    Request& record = exchange.record;
    if (record.Status == kStatusAnswered || record.Status == kStatusNotFound ||
        record.Resource != exchange.resource) {
        if (exchange.upload) {
            logs.event(whoAndWhere(exchange, site) + " not kept: a plugin answered the request",
                       false);
        }
        exchange.upload.reset();
        return false;
    }
    if (!exchange.upload) {
        answerUploadError(exchange, 400, "The upload's body is malformed.");
        return true;
    }
    UploadReceiver& upload = *exchange.upload;
    upload.endFile();
    if (upload.status() != 0) {
        refuseUpload(exchange, logs);
        return true;
    }
    if (upload.fileCount() == 0) {
        answerUploadError(exchange, 400, "The upload holds no file.");
        logs.event(whoAndWhere(exchange, site) + " refused: no file", true);
        exchange.upload.reset();
        return true;
    }
    auto outcomes = upload.commit();
    exchange.upload.reset();
    bool all = true;
    std::string saved;
    std::string refused;
    std::string json = "{\"files\":[";
    std::string items;
    bool firstSaved = true;
    for (const auto& o : outcomes) {
        if (o.saved) {
            saved += (saved.empty() ? "" : ", ") + exchange.resource + o.name + " (" +
                     std::to_string(o.size) + " bytes)";
            json += std::string(firstSaved ? "" : ",") + "\"" +
                    platform::replaceAll(platform::replaceAll(o.name, "\\", "\\\\"), "\"", "\\\"") +
                    "\"";
            firstSaved = false;
            items += "<li><a href=\"" + htmlEscape(percentEncode(o.name)) + "\">" +
                     htmlEscape(o.name) + "</a> (" + humanSize(o.size) + ")</li>\n";
        } else {
            all = false;
            refused += (refused.empty() ? "" : ", ") + o.name + ": " + o.why;
            items += "<li>" + htmlEscape(o.name) + ": not saved, " + htmlEscape(o.why) + "</li>\n";
        }
    }
    json += "]";
    if (!all) {
        json += ",\"error\":\"Not saved: " +
                platform::replaceAll(platform::replaceAll(refused, "\\", "\\\\"), "\"", "\\\"") +
                ". Tick the box that replaces files of the same name to replace them.\"";
    }
    json += "}\n";
    if (!saved.empty()) {
        logs.event(whoAndWhere(exchange, site) + ": " + saved, false);
    }
    if (!refused.empty()) {
        logs.event(whoAndWhere(exchange, site) + " not saved: " + refused, true);
    }
    HttpResponse& response = exchange.response;
    response.status = all ? 200 : 409;
    if (wantsJson(exchange.request)) {
        response.body = json;
        response.headers.emplace_back("Content-Type", "application/json");
        return true;
    }
    std::string folder = platform::replaceAll(exchange.resource, "\\", "/");
    std::string title = all ? "Uploaded to " + folder : "Upload to " + folder + " incomplete";
    response.body =
        ownPage(title, "<main>\n<h1>" + htmlEscape(title) + "</h1>\n<ul class=\"done\">\n" + items +
                           "</ul>\n<p><a class=\"button\" href=\"./\">Back to the "
                           "folder</a></p>\n</main>");
    response.headers.emplace_back("Content-Type", "text/html; charset=utf-8");
    addOwnPageHeaders(response);
    return true;
}

}  // namespace zalvo::server
