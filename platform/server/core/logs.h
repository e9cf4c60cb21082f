#pragma once
// The server's logs in its log folder: Event.log, PageViews.log and AccessLog.csv, and, when
// the configuration asks for it, Access.log (the access log in the Combined Log Format, for
// log tools).
//
// Logging a line takes no lock: the line is pushed on its log's incoming list in one atomic
// step, and the logs' writer thread takes the whole list and writes it as one block, once a
// block's worth is waiting or a short time after its first line, whichever comes first.
// Lines reach each file in the order their calls took effect. Pausing a log for copying,
// resuming the logs, flush() and the end of the logs write everything logged before them.
//
// A line is written whole or not at all: when the file system takes only part of a block,
// the file is cut back to its last whole line. Lines that cannot be written (a full disk, a
// file that cannot be opened) are held, up to a bound per log, and written once the file can
// be written again; Event.log says when writing a log fails and when it works again, with the
// number of lines the bound dropped. While a log is paused its new lines are held the same
// way. Control characters are replaced, so no logged text can forge a line.

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/server_control.h"
#include "platform/dates.h"

namespace zalvo::server {

// The text with every control character (C0, DEL, C1, the Unicode line and paragraph
// separators) and every byte that is not valid UTF-8 replaced by "?".
std::string sanitiseLogText(std::string_view text);
// An event text over kMaxEventText bytes cut there, with a note of how much was left out
// (a user name of 16 KB in a failed login, say).
inline constexpr size_t kMaxEventText = 2048;
std::string shortenEventText(std::string_view text);

// One CSV field: quoted (quotes doubled) when it holds a comma, a quote, CR, LF or leading
// or trailing blanks. A field starting with "=", "+", "-" or "@" gets a "'" in front, so that a
// spreadsheet shows it rather than running it as a formula.
std::string csvField(std::string_view field);
std::string csvRow(const std::vector<std::string>& fields);

struct AccessRecord {
    std::string source;
    std::string site;
    std::string method;
    std::string resource;
    int status = 0;
    uint64_t bytes = 0;
    std::string referrer;
    std::string userAgent;
    // For the Combined Log Format: the login's user ("" for none), the request target as sent
    // and the protocol ("HTTP/1.1"); empty target: `resource` stands for it.
    std::string user = {};
    std::string target = {};
    std::string protocol = {};
};

// One line of Access.log: host, "-", user, [date], "request", status, bytes, "referrer",
// "user agent". `offsetMinutes` is the local time's offset from UTC.
std::string combinedLogLine(const AccessRecord& record, const platform::DateTime& local,
                            int offsetMinutes);
// The same line with the date field as combinedLogDate made it.
std::string combinedLogLine(const AccessRecord& record, std::string_view date);
// The date field of an Access.log line: "[06/May/2024:07:08:09 +0200]".
std::string combinedLogDate(const platform::DateTime& local, int offsetMinutes);

struct LogOptions {
    // A log's lines are written once this much is waiting...
    size_t blockSize = 64 * 1024;
    // ...or this long after the first of them.
    std::chrono::milliseconds delay{200};
    // What each log holds at most while it is paused or cannot be written; lines beyond are
    // dropped and counted.
    size_t holdLimit = 64 * 1024 * 1024;
    // Also write Access.log.
    bool combined = false;
    // How a block is written: write(2) unless a test puts something else here.
    std::function<ssize_t(int fd, const char* data, size_t size)> write;
};

class Logs {
  public:
    enum Which { Event = 1, PageViews = 2, Access = 3, Combined = 4 };
    // Files are created owner read/write, group read; an existing file keeps its mode.
    static constexpr unsigned kNewFileMode = 0640;
    static constexpr size_t kHistory = 1000;  // event lines kept in memory

    // Creates the folder when missing and opens the files; platform::Error when it cannot.
    explicit Logs(std::string folder, LogOptions options = {});
    ~Logs();
    Logs(const Logs&) = delete;
    Logs& operator=(const Logs&) = delete;

    const std::string& folder() const { return folder_; }

    void event(std::string_view text, bool isError);
    void pageView(std::string_view source, std::string_view site, std::string_view resource);
    void access(const AccessRecord& record);

    // Closes one log (1 Event.log, 2 PageViews.log, 3 AccessLog.csv together with Access.log)
    // so it can be copied; its new lines are held. Other numbers are ignored.
    void pause(int which);
    // Reopens every paused log and appends what was held; harmless when none is paused.
    void resume();
    // Writes every line logged so far to its file (unless the file is paused or cannot be
    // written).
    void flush();
    // Writes what each log holds, closes it and opens it again by its name (so a log that
    // was moved away starts anew), with Access.log written from now on or not. A paused log
    // is opened when it is resumed.
    void reopen(bool combined);
    bool combined() const { return files_[Combined - 1].enabled.load(std::memory_order_relaxed); }

    // The latest event lines, oldest first.
    std::vector<EventLine> recentEvents() const;
    // Called for every event line, on the thread that logs it and under the history lock: it
    // must only hand the line on, never call back into Logs.
    void setEventListener(std::function<void(const EventLine&)> listener);

  private:
    struct Line {
        std::string text;
        Line* next = nullptr;
    };
    struct File {
        const char* name = "";
        std::string path;
        std::string header;                    // written first into an empty file
        std::atomic<Line*> incoming{nullptr};  // lines not taken yet, newest first
        std::atomic<size_t> incomingBytes{0};
        // Held by whoever takes the incoming lines and writes them, so that blocks reach the
        // file in the order they were taken.
        std::mutex mutex;
        int fd = -1;
        bool paused = false;
        std::string held;         // whole lines taken and not written yet, oldest first
        uint64_t dropped = 0;     // lines the hold limit dropped since writing last worked
        int failure = 0;          // errno of the failure going on; 0 while writing works
        bool brokenTail = false;  // a cut line could not be removed from the file
        std::atomic<bool> enabled{true};
    };
    void push(File& file, std::string line);
    void wakeWriter(bool urgent);
    void writerLoop();
    // Under file.mutex: takes the incoming lines and, unless paused, writes what is held; when
    // that fails, the writer tries again after a while.
    void drain(File& file);
    bool incomingLeft() const;
    void take(File& file);
    void hold(File& file, std::string_view line);
    bool writeHeld(File& file);
    bool tryOpen(File& file);
    void closeFile(File& file);
    void failed(File& file, int error);
    void recovered(File& file);
    File& file(int which);

    std::string folder_;
    File files_[4];
    mutable std::mutex historyMutex_;
    std::deque<EventLine> history_;
    std::function<void(const EventLine&)> listener_;  // called under historyMutex_
    uint64_t lastSequence_ = 0;

    LogOptions options_;
    std::mutex wakeMutex_;
    std::condition_variable wake_;
    bool urgent_ = false;  // a block's worth is waiting
    bool retry_ = false;   // a log could not be written
    bool stop_ = false;
    std::thread writer_;
};

}  // namespace zalvo::server
