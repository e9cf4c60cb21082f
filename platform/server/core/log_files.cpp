// The log files and their writer thread: lines queued without a lock, written in batches,
// held while a file cannot be written, and files paused, reopened and resumed.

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

}  // namespace zalvo::server
