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

// Minutes east of UTC of the local time now.
int localOffsetMinutes() {
    std::time_t t = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&t, &local);
    return static_cast<int>(local.tm_gmtoff / 60);
}

std::string timestamp() {
    platform::DateTime t = platform::now();
    return platform::formatShortDate(t) + " " + platform::formatLongTime(t);
}

}  // namespace

std::string shortenEventText(std::string_view text) {
    if (text.size() <= kMaxEventText) {
        return std::string(text);
    }
    // Cut at a character's start, so that the line stays valid UTF-8.
    size_t cut = kMaxEventText;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) {
        --cut;
    }
    return std::string(text.substr(0, cut)) + "... (" + std::to_string(text.size() - cut) +
           " more bytes left out)";
}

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

void Logs::push(File& f, std::string text) {
    auto* line = new Line{std::move(text)};
    size_t size = line->text.size();
    Line* head = f.incoming.load(std::memory_order_relaxed);
    do {
        line->next = head;
    } while (!f.incoming.compare_exchange_weak(head, line, std::memory_order_release,
                                               std::memory_order_relaxed));
    size_t before = f.incomingBytes.fetch_add(size, std::memory_order_relaxed);
    bool full = before < options_.blockSize && before + size >= options_.blockSize;
    if (head == nullptr || full) {
        // The first line of a block starts its time; a full block is written at once.
        wakeWriter(full);
    }
}

void Logs::wakeWriter(bool urgent) {
    {
        std::lock_guard lock(wakeMutex_);
        urgent_ = urgent_ || urgent;
    }
    wake_.notify_one();
}

bool Logs::incomingLeft() const {
    for (const auto& f : files_) {
        if (f.incoming.load(std::memory_order_relaxed) != nullptr) {
            return true;
        }
    }
    return false;
}

void Logs::writerLoop() {
    std::unique_lock lock(wakeMutex_);
    while (!stop_) {
        auto due = [this] { return stop_ || urgent_ || incomingLeft(); };
        if (retry_) {
            wake_.wait_for(lock, options_.delay, due);
        } else {
            wake_.wait(lock, [&] { return due() || retry_; });
        }
        // More lines join the block until it is full or its time is up.
        wake_.wait_for(lock, options_.delay, [this] { return stop_ || urgent_; });
        urgent_ = false;
        retry_ = false;
        lock.unlock();
        for (auto& f : files_) {
            std::lock_guard fileLock(f.mutex);
            drain(f);
        }
        lock.lock();
    }
}

void Logs::drain(File& f) {
    take(f);
    if (!f.enabled.load(std::memory_order_relaxed)) {
        f.held.clear();  // lines that raced with switching the log off
        return;
    }
    if (!f.paused && !writeHeld(f)) {
        {
            std::lock_guard lock(wakeMutex_);
            retry_ = true;
        }
        wake_.notify_one();
    }
}

void Logs::take(File& f) {
    Line* line = f.incoming.exchange(nullptr, std::memory_order_acquire);
    // Newest first: turned around into the order the lines were logged.
    Line* oldest = nullptr;
    while (line) {
        Line* next = line->next;
        line->next = oldest;
        oldest = line;
        line = next;
    }
    size_t taken = 0;
    while (oldest) {
        Line* next = oldest->next;
        taken += oldest->text.size();
        hold(f, oldest->text);
        delete oldest;
        oldest = next;
    }
    f.incomingBytes.fetch_sub(taken, std::memory_order_relaxed);
}

void Logs::hold(File& f, std::string_view line) {
    if (f.held.size() + line.size() > options_.holdLimit && !f.paused && f.failure == 0) {
        writeHeld(f);  // a large batch: what is gathered goes first
    }
    if (f.held.size() + line.size() > options_.holdLimit) {
        ++f.dropped;
        return;
    }
    f.held += line;
}

bool Logs::tryOpen(File& f) {
    f.fd = ::open(f.path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, kNewFileMode);
    if (f.fd < 0) {
        return false;
    }
    struct stat st {};
    if (!f.header.empty() && ::fstat(f.fd, &st) == 0 && st.st_size == 0) {
        f.held.insert(0, f.header);
    }
    return true;
}

bool Logs::writeHeld(File& f) {
    if (f.held.empty() && f.dropped == 0 && f.failure == 0) {
        return true;
    }
    if (f.fd < 0 && !tryOpen(f)) {
        failed(f, errno);
        return false;
    }
    if (f.brokenTail && !f.held.empty()) {
        // The start of a line is left in the file: it ends here, so it joins no other line.
        f.held.insert(0, "\n");
        f.brokenTail = false;
    }
    size_t done = 0;
    int error = 0;
    while (done < f.held.size()) {
        ssize_t n = options_.write(f.fd, f.held.data() + done, f.held.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            error = n < 0 ? errno : EIO;
            break;
        }
        done += static_cast<size_t>(n);
    }
    if (done < f.held.size()) {
        // Only whole lines stay in the file; the rest is held.
        size_t lastEnd = done == 0 ? std::string::npos : f.held.rfind('\n', done - 1);
        size_t whole = lastEnd == std::string::npos ? 0 : lastEnd + 1;
        if (done > whole) {
            off_t end = ::lseek(f.fd, 0, SEEK_END);
            off_t cut = end - static_cast<off_t>(done - whole);
            if (end < 0 || cut < 0 || ::ftruncate(f.fd, cut) != 0) {
                f.brokenTail = true;
            }
        }
        f.held.erase(0, whole);
        failed(f, error);
        return false;
    }
    f.held.clear();
    if (f.failure != 0 || f.dropped != 0) {
        recovered(f);
    }
    return true;
}

void Logs::failed(File& f, int error) {
    if (f.failure != 0) {
        return;  // reported when it began
    }
    f.failure = error != 0 ? error : EIO;
    std::string text = std::string("Cannot write ") + f.name + ": " + std::strerror(f.failure) +
                       "; its lines are held until it can be written again";
    // Event.log may be on the same full disk.
    std::fprintf(stderr, "zalvo: %s\n", text.c_str());
    // Reported from inside a write of a log: the line is only queued here.
    event(text, true);
}

void Logs::recovered(File& f) {
    std::string dropped = std::to_string(f.dropped) + " lines were dropped because more than " +
                          std::to_string(options_.holdLimit) + " bytes were held already";
    std::string text;
    if (f.failure != 0) {
        text = std::string(f.name) + " can be written again" +
               (f.dropped != 0 ? "; " + dropped : std::string());
    } else {
        text = std::string(f.name) + " was paused for long: " + dropped;
    }
    bool lost = f.dropped != 0;
    f.failure = 0;
    f.dropped = 0;
    event(text, lost);
}

void Logs::event(std::string_view text, bool isError) {
    EventLine line;
    line.text = timestamp() + "\t" + (isError ? "error" : "information") + "\t" +
                sanitiseLogText(shortenEventText(text));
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
    push(file(PageViews), timestamp() + "\t" + sanitiseLogText(source) + "\t" +
                              sanitiseLogText(site) + "\t" + sanitiseLogText(resource) + "\n");
}

void Logs::access(const AccessRecord& r) {
    // The date and time fields of the current second, kept by each thread: a busy server
    // logs many rows in one second.
    thread_local platform::DateTime shown{};
    thread_local std::string when;
    platform::DateTime t = platform::now();
    if (when.empty() || t != shown) {
        when = platform::formatShortDate(t) + "," + platform::formatLongTime(t);
        shown = t;
    }
    File& combinedFile = file(Combined);
    if (combinedFile.enabled.load(std::memory_order_relaxed)) {
        push(combinedFile, combinedLogLine(r, t, localOffsetMinutes()));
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

void Logs::pause(int which) {
    if (which < 1 || which > 3) {
        return;
    }
    for (int w : {which, which == Access ? int(Combined) : 0}) {
        if (w == 0) {
            continue;
        }
        File& f = file(w);
        std::lock_guard lock(f.mutex);
        if (f.paused) {
            continue;
        }
        // What was logged before the pause is in the file that gets copied.
        drain(f);
        f.paused = true;
        closeFile(f);
    }
}

void Logs::closeFile(File& f) {
    if (f.fd >= 0) {
        ::fsync(f.fd);
        ::close(f.fd);
        f.fd = -1;
    }
}

void Logs::reopen(bool combined) {
    file(Combined).enabled = combined || file(Combined).enabled;
    for (int w = Event; w <= Combined; ++w) {
        File& f = file(w);
        std::lock_guard lock(f.mutex);
        drain(f);
        closeFile(f);
        if (w == Combined && !combined) {
            f.enabled = false;
            f.held.clear();
            continue;
        }
        // A paused log is opened by resume(); otherwise it is opened now, and a log that
        // cannot be opened holds its lines as when a write fails.
        if (!f.paused && !tryOpen(f)) {
            failed(f, errno);
        }
    }
}

void Logs::resume() {
    for (auto& f : files_) {
        std::lock_guard lock(f.mutex);
        if (!f.paused) {
            continue;
        }
        f.paused = false;
        drain(f);
    }
}

void Logs::flush() {
    for (auto& f : files_) {
        std::lock_guard lock(f.mutex);
        drain(f);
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
