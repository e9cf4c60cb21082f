#pragma once
// The request pipeline shared by HTTP requests and submitted requests: resource checks,
// protection, the plugin pass, then the plugin's answer or the file, folder or listing that
// ActualPath names. It holds no sockets, so it runs the same for both kinds of request.

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/auth.h"
#include "core/body_stream.h"
#include "core/config.h"
#include "core/folder_counters.h"
#include "core/logs.h"
#include "core/mime_types.h"
#include "core/resource.h"
#include "core/small_file_cache.h"
#include "host/request.h"

namespace zalvo::server {

// Owns a file descriptor.
class UniqueFd {
  public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        reset(other.release());
        return *this;
    }
    ~UniqueFd() { reset(); }
    int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }
    void reset(int fd = -1) {
        if (fd_ >= 0) {
            ::close(fd_);
        }
        fd_ = fd;
    }
    explicit operator bool() const { return fd_ >= 0; }

  private:
    int fd_ = -1;
};

// What a running site holds: its configuration, its virtual folders and its protections.
struct Site {
    explicit Site(SiteConfig c) : config(std::move(c)), map(config.root) {}
    SiteConfig config;
    SiteMap map;
    ProtectionTable protections;
    uint16_t port = 0;        // the port it really listens on
    std::string url() const;  // "http://127.0.0.1:8000/"
};

struct HttpRequest {
    size_t site = 0;  // index into the sites
    std::string method = "GET";
    // The path as the client sent it (query dropped), or, for a submitted request in "\"
    // form, the resource itself.
    std::string target;
    bool targetIsResource = false;
    std::string query;  // what followed "?" in the target, as sent
    std::string source;
    // Whose failed logins count together ("" for `source`). A submitted request's source is
    // only what the submitting plugin was told by its own peer, so it cannot keep one peer's
    // failures apart from another's: all submitted requests count under one key.
    std::string loginKey;
    std::string protocol = {};  // "HTTP/1.1", for the logs
    // The value of a request header ("" when absent); names compare ignoring case.
    std::function<std::string(std::string_view)> header;
};

struct HttpResponse {
    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;                          // the body, unless a file is sent
    UniqueFd file;                             // the file to send from `offset`, `length` bytes
    std::shared_ptr<const std::string> bytes;  // or a small file's bytes, kept in memory
    std::shared_ptr<BodySource> source;        // or a plugin's body to read from `offset`
    std::shared_ptr<BodyStream> stream;        // a body made while it is sent (length unknown)
    uint64_t offset = 0;
    uint64_t length = 0;    // for a 304: the length of the 200 answer
    std::string resource;   // for the logs
    bool pageView = false;  // an HTML page was served
    std::string user = {};  // who logged in for it, for the logs

    bool hasFile() const { return static_cast<bool>(file); }
    uint64_t bodySize() const {
        return hasFile() || bytes || source ? length : stream ? 0 : body.size();
    }
    std::string header(std::string_view name) const;
};

// One request on its way through the pipeline: checked and authorised by begin(), then the
// plugin pass (which may run on another thread) changes `record`, then finish() answers.
struct Exchange {
    HttpRequest request;
    HttpResponse response;
    Request record;
    std::string resource;  // the checked resource the plugins were given
    // The folder of the plugin that last changed ActualPath ("" for none): a file it names
    // there may be reached through links.
    std::string pluginFolder;
    // An upload (POST to a folder): asked for, and once accepted, the files it receives.
    bool uploadAsked = false;
    std::shared_ptr<class UploadReceiver> upload;
};

class Pipeline {
  public:
    // Runs the plugins' NewReq on a request record; false when it could not run because the
    // server is stopping (the request is then answered 503).
    using PluginPass = std::function<bool(Request&)>;

    Pipeline(std::vector<std::unique_ptr<Site>>& sites, LoginLimiter& limiter,
             CredentialCache& credentials, Logs& logs,
             const MimeTypes& mime = MimeTypes::instance(), SmallFileLimits smallFiles = {});

    // begin, the pass (when given), finish.
    HttpResponse handle(const HttpRequest& request, const PluginPass& pass) const;

    // Checks the method, the resource and the login, and fills the request record; true when
    // the response is already final and no plugin may see the request.
    bool begin(Exchange& exchange) const;
    // After the plugin pass: the plugin's answer, or what ActualPath names.
    void finish(Exchange& exchange) const;
    // The answer when the pass could not run.
    void refuseStopping(Exchange& exchange) const;
    // The folders of the loaded plugins (an empty list: none is loaded), where a file that a
    // request runs through may also lie (file_on_the_way.cpp).
    void allowPluginFolders(const std::vector<std::string>& folders);
    // For a POST, once its head is in: the checks of begin(), then whether this folder takes
    // this upload; true when it is refused (the answer is final), else exchange.upload is
    // ready for the body.
    bool beginUpload(Exchange& exchange) const;

    // Small files kept in memory for the answers that serve them again.
    const SmallFileCache& smallFiles() const { return smallFiles_; }

    // What the server's own folder answers may take at once, and what they take now.
    FolderLimits folderLimits;
    mutable FolderCounters folderCounters;

  private:
    // True when the file the mapped path runs through may not be read (the answer is set).
    bool refusesFileOnTheWay(Exchange& exchange) const;
    bool authorize(const Site& site, const HttpRequest& request, const std::string& resource,
                   HttpResponse& response) const;
    void serve(const std::string& path, const std::string& resource, const Site& site,
               const HttpRequest& request, const std::string& pluginFolder,
               HttpResponse& response) const;
    // A folder's default document served from the small files kept; false when none is.
    bool serveKeptDocument(const std::string& folder, const HttpRequest& request,
                           HttpResponse& response) const;
    bool openServed(const std::string& path, const Site& site, const HttpRequest& request,
                    const std::string& pluginFolder, HttpResponse& response, UniqueFd& fd,
                    int& error, bool* withoutLinks = nullptr) const;
    // The headers every answer with a whole body of `size` bytes carries (type, tag, ranges
    // accepted), and the 304 when the request's If-None-Match holds `tag`: true when that 304
    // is the answer.
    bool answeredNotModified(const std::string& tag, uint64_t size, const std::string& type,
                             const HttpRequest& request, HttpResponse& response) const;
    void serveBody(std::string body, const std::string& type, const HttpRequest& request,
                   HttpResponse& response) const;
    // A plugin's streamed answer (streamed_body.cpp).
    void serveStreamed(std::shared_ptr<BodySource> source, const std::string& type,
                       const HttpRequest& request, HttpResponse& response) const;
    // A regular file, from `fd` or from its `bytes` when they are held in memory.
    void serveFile(UniqueFd fd, std::shared_ptr<const std::string> bytes, const struct stat& st,
                   const std::string& typeName, const HttpRequest& request,
                   HttpResponse& response) const;
    void fail(HttpResponse& response, int status, std::string_view detail = {}) const;
    // The part of a body of `size` bytes that the request's Range asks for, set in the
    // answer's status, offset, length and Content-Range; false when the answer is a 416.
    bool selectRange(const HttpRequest& request, uint64_t size, std::string_view type,
                     HttpResponse& response) const;
    // 503 with Retry-After: a file could not be opened for want of descriptors.
    void refuseBusy(HttpResponse& response) const;

    std::vector<std::unique_ptr<Site>>& sites_;
    LoginLimiter& limiter_;
    CredentialCache& credentials_;
    Logs& logs_;
    const MimeTypes& mime_;
    std::vector<std::string> pluginFolders_;  // real paths
    bool checkFilesOnTheWay_ = false;
    mutable SmallFileCache smallFiles_;
};

// Default documents of a folder, in the order they are looked for.
inline constexpr const char* kDefaultDocuments[] = {"index.htm", "index.html", "default.htm"};

}  // namespace zalvo::server
