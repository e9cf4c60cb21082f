#pragma once
// The server's three logs in its log folder: Event.log, PageViews.log and AccessLog.csv.
// Each line is written whole with one write under a lock; control characters are replaced,
// so no logged text can forge a line. While the logs are paused for copying, new lines are
// held in memory and appended when logging resumes: no line is lost.

#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/server_control.h"

namespace zalvo::server {

// The text with every control character (C0, DEL, C1, the Unicode line and paragraph
// separators) and every byte that is not valid UTF-8 replaced by "?".
std::string sanitiseLogText(std::string_view text);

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
};

class Logs {
  public:
    enum Which { Event = 1, PageViews = 2, Access = 3 };
    static constexpr size_t kHistory = 1000;  // event lines kept in memory

    // Creates the folder when missing and opens the three files; platform::Error when it
    // cannot.
    explicit Logs(std::string folder);
    ~Logs();
    Logs(const Logs&) = delete;
    Logs& operator=(const Logs&) = delete;

    const std::string& folder() const { return folder_; }

    void event(std::string_view text, bool isError);
    void pageView(std::string_view source, std::string_view site, std::string_view resource);
    void access(const AccessRecord& record);

    // Closes one log (1 Event.log, 2 PageViews.log, 3 AccessLog.csv) so it can be copied;
    // its new lines are held. Other numbers are ignored.
    void pause(int which);
    // Reopens every paused log and appends what was held; harmless when none is paused.
    void resume();

    // The latest event lines, oldest first.
    std::vector<EventLine> recentEvents() const;
    // Called after each event line is written, on the thread that wrote it.
    // Called for every event line, on the writing thread and under the history lock: it
    // must only hand the line on, never call back into Logs.
    void setEventListener(std::function<void(const EventLine&)> listener);

  private:
    struct File {
        std::string path;
        std::string header;  // written first into an empty file
        std::mutex mutex;
        int fd = -1;
        bool paused = false;
        std::vector<std::string> held;
        bool reported = false;  // a write failure was reported on stderr
    };
    void write(File& file, std::string line);
    void open(File& file);
    bool tryOpen(File& file);
    void writeAll(File& file, const std::string& bytes);
    File& file(int which);

    std::string folder_;
    File files_[3];
    mutable std::mutex historyMutex_;
    std::deque<EventLine> history_;
    std::function<void(const EventLine&)> listener_;  // called under historyMutex_
    uint64_t lastSequence_ = 0;
};

}  // namespace zalvo::server
