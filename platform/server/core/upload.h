#pragma once
// Uploads into a site's folder: files of a multipart/form-data POST, each written under a
// temporary name in the folder itself and renamed to its own name only when it arrived
// whole, never over an existing file unless the form asks for it.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/config.h"
#include "core/folder_counters.h"
#include "core/logs.h"
#include "core/pipeline.h"

namespace zalvo::server {

// True when `name` may be the name of an uploaded file: 1 to 255 bytes of valid UTF-8 with
// no "/", "\", "..", NUL or other control character, not a temporary upload's name and not
// the name of a settings file. `why` says what is wrong.
bool isUploadName(std::string_view name, std::string* why = nullptr);

class UploadReceiver {
  public:
    UploadReceiver(UniqueFd folder, std::string resource, uint64_t maxBytes, unsigned maxFiles,
                   std::shared_ptr<std::atomic<unsigned>> counter);
    // Removes every temporary file not renamed, and counts as under way no more.
    ~UploadReceiver();
    UploadReceiver(const UploadReceiver&) = delete;
    UploadReceiver& operator=(const UploadReceiver&) = delete;

    // The body as it comes, before it is parsed: false past the size limit.
    bool countBody(size_t size);
    bool overLimit() const { return bodyBytes_ > maxBytes_; }
    // The parts of the body, in order. A file part: begin, its data, end. False once the
    // upload is refused (status() and problem() say why).
    bool beginFile(std::string_view fileName);
    bool fileData(const char* data, size_t size);
    bool endFile();
    void field(std::string_view name, std::string_view value);

    // Sets the refusal (the first one stands).
    void refuse(int status, std::string problem);
    int status() const { return status_; }  // 0 while nothing is wrong
    const std::string& problem() const { return problem_; }

    struct Outcome {
        std::string name;
        uint64_t size = 0;
        bool saved = false;
        std::string why;  // when not saved
    };
    // Renames every received file to its name (over an existing one only when the form
    // asked to replace); the outcome of each, in the order they came.
    std::vector<Outcome> commit();
    size_t fileCount() const { return files_.size(); }
    const std::string& resource() const { return resource_; }

  private:
    struct Received {
        std::string name;
        std::string tempName;
        uint64_t size = 0;
        int fd = -1;
        bool renamed = false;
    };
    UniqueFd folder_;
    std::string resource_;
    uint64_t maxBytes_;
    unsigned maxFiles_;
    std::shared_ptr<std::atomic<unsigned>> counter_;
    uint64_t bodyBytes_ = 0;
    std::vector<Received> files_;
    bool overwrite_ = false;
    int status_ = 0;
    std::string problem_;
};

// After begin() let the POST through: checks that the folder takes this upload and makes
// exchange.upload; false when refused (the response says why, and Event.log has a line).
bool prepareUpload(Exchange& exchange, const Site& site, const FolderLimits& limits,
                   FolderCounters& counters, Logs& logs);

// After the plugin pass: keeps the files and answers; false when a plugin answered the
// request or sent it elsewhere, so the files are dropped and the request goes on as any
// other.
bool finishUpload(Exchange& exchange, const Site& site, Logs& logs);

// The answer to an upload refused while its body came.
void refuseUpload(Exchange& exchange, Logs& logs);

}  // namespace zalvo::server
