#include "core/logs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>

#include "platform/dates.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/text.h"

namespace zalvo::server {
namespace {

// Minutes east of UTC of the local time now.
int localOffsetMinutes() {
    std::time_t t = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&t, &local);
    return static_cast<int>(local.tm_gmtoff / 60);
}

// A date field of log lines, made once a second: a busy server logs many lines in one
// second. Each thread keeps its own (thread_local), so no lock is taken.
class SecondText {
  public:
    template <typename Make>
    const std::string& at(platform::DateTime t, Make make) {
        if (text_.empty() || t != shown_) {
            text_ = make(t);
            shown_ = t;
        }
        return text_;
    }

  private:
    platform::DateTime shown_{};
    std::string text_;
};

// The date and time field of event and page-view lines.
const std::string& timestamp() {
    thread_local SecondText field;
    return field.at(platform::now(), [](platform::DateTime t) {
        return platform::formatShortDate(t) + " " + platform::formatLongTime(t);
    });
}

}  // namespace

Logs::Logs(std::string folder, LogOptions options)
    : folder_(std::move(folder)), options_(std::move(options)) {
    std::error_code error;
    std::filesystem::create_directories(folder_, error);
    if (error || !platform::folderExists(folder_)) {
        throw platform::fileError(error ? error.value() : ENOTDIR, "Logs", folder_);
    }
    if (!options_.write) {
        options_.write = [](int fd, const char* data, size_t size) {
            return ::write(fd, data, size);
        };
    }
    const char* names[] = {"Event.log", "PageViews.log", "AccessLog.csv", "Access.log"};
    for (int i = 0; i < 4; ++i) {
        files_[i].name = names[i];
        files_[i].path = platform::joinPath(folder_, names[i]);
    }
    files_[2].header = csvRow({"date", "time", "source", "site", "method", "resource", "status",
                               "bytes", "referrer", "user agent"});
    files_[3].enabled = options_.combined;
    for (auto& f : files_) {
        if (f.enabled && !tryOpen(f)) {
            int openError = errno;
            for (auto& opened : files_) {
                if (opened.fd >= 0) {
                    ::close(opened.fd);
                }
            }
            throw platform::fileError(openError, "Logs", f.path);
        }
    }
    writer_ = std::thread([this] { writerLoop(); });
}

Logs::~Logs() {
    {
        std::lock_guard lock(wakeMutex_);
        stop_ = true;
    }
    wake_.notify_all();
    writer_.join();
    resume();
    // Everything held is written now, the header of a new file included, whether or not
    // anything was logged since. A failure reported while writing queues one more event line.
    for (int round = 0; round < 3; ++round) {
        flush();
        if (!incomingLeft()) {
            break;
        }
    }
    for (auto& f : files_) {
        std::lock_guard lock(f.mutex);
        take(f);
        if (f.enabled && !f.held.empty()) {
            writeHeld(f);
        }
        // Only a write that failed leaves lines behind; its own error is the one named.
        if (f.enabled && !f.held.empty() && f.failure != 0) {
            size_t lines = static_cast<size_t>(std::count(f.held.begin(), f.held.end(), '\n'));
            std::fprintf(stderr, "zalvo: %zu lines of %s could not be written: %s\n", lines,
                         f.path.c_str(), std::strerror(f.failure));
        }
        if (f.fd >= 0) {
            ::close(f.fd);
        }
    }
}

Logs::File& Logs::file(int which) {
    return files_[which - 1];
}

void Logs::event(std::string_view text, bool isError) {
    EventLine line;
    std::string_view kind = isError ? "error" : "information";
    std::string cleaned = text.size() <= kMaxEventText ? sanitiseLogText(text)
                                                       : sanitiseLogText(shortenEventText(text));
    const std::string& when = timestamp();
    line.text.reserve(when.size() + kind.size() + cleaned.size() + 2);
    line.text += when;
    line.text += '\t';
    line.text += kind;
    line.text += '\t';
    line.text += cleaned;
    line.isError = isError;
    // Queued, numbered, kept and announced under one lock, so that the file, the history and
    // the listeners have the lines in one order.
    std::lock_guard lock(historyMutex_);
    push(file(Event), line.text + "\n");
    line.sequence = ++lastSequence_;
    history_.push_back(line);
    if (history_.size() > kHistory) {
        history_.pop_front();
    }
    if (listener_) {
        listener_(line);
    }
}

void Logs::pageView(std::string_view source, std::string_view site, std::string_view resource) {
    const std::string& when = timestamp();
    std::string row;
    row.reserve(when.size() + source.size() + site.size() + resource.size() + 4);
    row += when;
    for (std::string_view text : {source, site, resource}) {
        row += '\t';
        row += sanitiseLogText(text);
    }
    row += '\n';
    push(file(PageViews), std::move(row));
}

void Logs::access(const AccessRecord& r) {
    // The date and time fields of the row.
    thread_local SecondText rowDate;
    platform::DateTime t = platform::now();
    const std::string& when = rowDate.at(t, [](platform::DateTime at) {
        return platform::formatShortDate(at) + "," + platform::formatLongTime(at);
    });
    File& combinedFile = file(Combined);
    if (combinedFile.enabled.load(std::memory_order_relaxed)) {
        // Its date field with the local time's offset.
        thread_local SecondText combinedDate;
        push(combinedFile, combinedLogLine(r, combinedDate.at(t, [](platform::DateTime at) {
                 return combinedLogDate(at, localOffsetMinutes());
             })));
    }
    std::string row;
    row.reserve(when.size() + r.source.size() + r.site.size() + r.resource.size() +
                r.referrer.size() + r.userAgent.size() + 48);
    row += when;
    for (std::string_view text : {std::string_view(r.source), std::string_view(r.site),
                                  std::string_view(r.method), std::string_view(r.resource)}) {
        row += ',';
        row += csvField(sanitiseLogText(text));
    }
    row += ',';
    row += std::to_string(r.status);
    row += ',';
    row += std::to_string(r.bytes);
    for (std::string_view text : {std::string_view(r.referrer), std::string_view(r.userAgent)}) {
        row += ',';
        row += csvField(sanitiseLogText(text));
    }
    row += "\r\n";
    push(file(Access), std::move(row));
}

std::vector<EventLine> Logs::recentEvents() const {
    std::lock_guard lock(historyMutex_);
    return {history_.begin(), history_.end()};
}

void Logs::setEventListener(std::function<void(const EventLine&)> listener) {
    std::lock_guard lock(historyMutex_);
    listener_ = std::move(listener);
}

}  // namespace zalvo::server
