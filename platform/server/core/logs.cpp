#include "core/logs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "platform/dates.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/text.h"

namespace zalvo::server {
namespace {

// Length of the UTF-8 sequence that starts with `lead`, 0 for a byte no sequence starts with.
size_t sequenceLength(unsigned char lead) {
    if (lead < 0x80) {
        return 1;
    }
    if (lead >= 0xC2 && lead <= 0xDF) {
        return 2;
    }
    if (lead >= 0xE0 && lead <= 0xEF) {
        return 3;
    }
    if (lead >= 0xF0 && lead <= 0xF4) {
        return 4;
    }
    return 0;
}

std::string timestamp() {
    platform::DateTime t = platform::now();
    return platform::formatShortDate(t) + " " + platform::formatLongTime(t);
}

}  // namespace

std::string sanitiseLogText(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        auto c = static_cast<unsigned char>(text[i]);
        size_t length = sequenceLength(c);
        if (length == 1) {
            out += (c < 0x20 || c == 0x7F) ? '?' : static_cast<char>(c);
            ++i;
            continue;
        }
        std::string_view sequence = text.substr(i, length);
        if (length == 0 || sequence.size() < length || !platform::isValidUtf8(sequence)) {
            out += '?';
            ++i;
            continue;
        }
        bool c1 = c == 0xC2 && static_cast<unsigned char>(sequence[1]) < 0xA0;
        bool separator = sequence == "\xE2\x80\xA8" || sequence == "\xE2\x80\xA9";
        if (c1 || separator) {
            out += '?';
        } else {
            out += sequence;
        }
        i += length;
    }
    return out;
}

std::string csvField(std::string_view input) {
    std::string guarded;
    if (!input.empty() && std::string_view("=+-@").find(input.front()) != std::string_view::npos) {
        guarded = "'" + std::string(input);
        input = guarded;
    }
    std::string_view field = input;
    bool quote = field.find_first_of(",\"\r\n") != std::string_view::npos ||
                 (!field.empty() && (field.front() == ' ' || field.back() == ' '));
    if (!quote) {
        return std::string(field);
    }
    return "\"" + platform::replaceAll(field, "\"", "\"\"") + "\"";
}

std::string csvRow(const std::vector<std::string>& fields) {
    std::string row;
    for (size_t i = 0; i < fields.size(); ++i) {
        if (i > 0) {
            row += ',';
        }
        row += csvField(fields[i]);
    }
    return row + "\r\n";
}

Logs::Logs(std::string folder) : folder_(std::move(folder)) {
    std::error_code error;
    std::filesystem::create_directories(folder_, error);
    if (error || !platform::folderExists(folder_)) {
        throw platform::fileError(error ? error.value() : ENOTDIR, "Logs", folder_);
    }
    files_[0].path = platform::joinPath(folder_, "Event.log");
    files_[1].path = platform::joinPath(folder_, "PageViews.log");
    files_[2].path = platform::joinPath(folder_, "AccessLog.csv");
    files_[2].header = csvRow({"date", "time", "source", "site", "method", "resource", "status",
                               "bytes", "referrer", "user agent"});
    for (auto& f : files_) {
        open(f);
    }
}

Logs::~Logs() {
    resume();
    for (auto& f : files_) {
        if (f.fd >= 0) {
            ::close(f.fd);
        }
    }
}

Logs::File& Logs::file(int which) {
    return files_[which - 1];
}

bool Logs::tryOpen(File& f) {
    f.fd = ::open(f.path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (f.fd < 0) {
        return false;
    }
    struct stat st {};
    if (!f.header.empty() && ::fstat(f.fd, &st) == 0 && st.st_size == 0) {
        writeAll(f, f.header);
    }
    return true;
}

void Logs::open(File& f) {
    if (!tryOpen(f)) {
        throw platform::fileError(errno, "Logs", f.path);
    }
}

void Logs::writeAll(File& f, const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(f.fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            if (!f.reported) {
                f.reported = true;
                std::fprintf(stderr, "zalvo: cannot write %s: %s\n", f.path.c_str(),
                             std::strerror(errno));
            }
            return;
        }
        done += static_cast<size_t>(n);
    }
}

void Logs::write(File& f, std::string line) {
    std::lock_guard lock(f.mutex);
    if (f.paused) {
        f.held.push_back(std::move(line));
        return;
    }
    if (f.fd < 0 && !tryOpen(f)) {
        // Kept until the file can be opened again.
        f.held.push_back(std::move(line));
        return;
    }
    if (!f.held.empty()) {
        std::string all;
        for (auto& h : f.held) {
            all += h;
        }
        f.held.clear();
        writeAll(f, all);
    }
    writeAll(f, line);
}

void Logs::event(std::string_view text, bool isError) {
    EventLine line;
    line.text =
        timestamp() + "\t" + (isError ? "error" : "information") + "\t" + sanitiseLogText(text);
    line.isError = isError;
    write(file(Event), line.text + "\n");
    // Numbered, kept and announced under one lock, so listeners get lines in their order.
    std::lock_guard lock(historyMutex_);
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
    write(file(PageViews), timestamp() + "\t" + sanitiseLogText(source) + "\t" +
                               sanitiseLogText(site) + "\t" + sanitiseLogText(resource) + "\n");
}

void Logs::access(const AccessRecord& r) {
    platform::DateTime t = platform::now();
    write(file(Access),
          csvRow({platform::formatShortDate(t), platform::formatLongTime(t),
                  sanitiseLogText(r.source), sanitiseLogText(r.site), sanitiseLogText(r.method),
                  sanitiseLogText(r.resource), std::to_string(r.status), std::to_string(r.bytes),
                  sanitiseLogText(r.referrer), sanitiseLogText(r.userAgent)}));
}

void Logs::pause(int which) {
    if (which < 1 || which > 3) {
        return;
    }
    File& f = file(which);
    std::lock_guard lock(f.mutex);
    f.paused = true;
    if (f.fd >= 0) {
        ::fsync(f.fd);
        ::close(f.fd);
        f.fd = -1;
    }
}

void Logs::resume() {
    for (auto& f : files_) {
        std::lock_guard lock(f.mutex);
        if (!f.paused && f.held.empty()) {
            continue;
        }
        f.paused = false;
        if (f.fd < 0 && !tryOpen(f)) {
            continue;  // held lines stay until a later write can open the file
        }
        std::string all;
        for (auto& h : f.held) {
            all += h;
        }
        f.held.clear();
        writeAll(f, all);
    }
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
