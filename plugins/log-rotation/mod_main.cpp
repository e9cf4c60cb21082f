#include "mod_main.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/random.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <functional>

#include "brisel/node_reader.h"
#include "host/plugin/boundary.h"
#include "host/plugin/own_folder.h"
#include "platform/dates.h"
#include "platform/files.h"
#include "platform/text.h"
#include "platform/variant.h"

namespace tarrow {

namespace {

constexpr const char* kSettingsFile = "Tarrow.xml";
constexpr const char* kRootName = "Tarrow";
constexpr const char* kLogTimeKey = "LogTime";
constexpr const char* kCycleSection = "Cycle";
constexpr const char* kCycleTimeKey = "CycleTime";
constexpr const char* kCycleLastRunKey = "CycleLastRun";
constexpr const char* kDefaultCycleTime = "00:00";
// The server's three logs, then its access log for log tools, which exists only when the
// server's configuration asks for it (copied when present, as every log is).
constexpr const char* kLogNames[] = {"Event.log", "PageViews.log", "AccessLog.csv", "Access.log"};

// Runs one step of the load; a failing step is skipped without a line.
void step(const std::function<void()>& body) {
    zalvo::plugin::swallow(body);
}

std::string today() {
    return platform::formatShortDate(platform::now());
}

// The archive folder's name: yyyy-mm-dd, with " hh.mm" when `LogTime` is set.
std::string archiveFolderName(bool LogTime) {
    const platform::DateTime t = platform::now();
    char name[32];
    if (LogTime) {
        std::snprintf(name, sizeof name, "%04d-%02d-%02d %02d.%02d", t.year, t.month, t.day, t.hour,
                      t.minute);
    } else {
        std::snprintf(name, sizeof name, "%04d-%02d-%02d", t.year, t.month, t.day);
    }
    return name;
}

// Minutes since midnight, seconds dropped.
int minuteOfDay(const platform::DateTime& t) {
    return t.hour * 60 + t.minute;
}

// A file descriptor closed when the holder goes.
class Fd {
  public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    // Closes now; false when the close reported an error (a write that did not complete).
    bool close() {
        int fd = fd_;
        fd_ = -1;
        return ::close(fd) == 0;
    }

  private:
    int fd_;
};

// Copies `size` bytes (fewer when the file ends first) with the kernel's copy; sendfile where
// copy_file_range cannot work between these two files. False on an error.
bool copyContent(int in, int out, off_t size) {
    bool useCopyRange = true;
    off_t done = 0;
    while (done < size) {
        const auto chunk = static_cast<size_t>(size - done);
        ssize_t n = 0;
        if (useCopyRange) {
            n = ::copy_file_range(in, nullptr, out, nullptr, chunk, 0);
            if (n < 0 &&
                (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP)) {
                useCopyRange = false;
                continue;
            }
        } else {
            n = ::sendfile(out, in, nullptr, chunk);
        }
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        if (n == 0) {
            break;  // the file got shorter while it was copied
        }
        done += n;
    }
    return true;
}

std::string folderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string nameOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Opens a folder as a handle for the *at calls without following any symbolic link on the
// way (ELOOP when one lies there). The run builds its paths on the real path of the log
// folder, so the only links such a path can hold are ones placed inside it, where an archive
// folder would lead the copies of the logs elsewhere.
int openFolderWithoutLinks(const std::string& path) {
    open_how how{};
    how.flags = O_PATH | O_DIRECTORY | O_CLOEXEC;
    how.resolve = RESOLVE_NO_SYMLINKS;
    long fd = ::syscall(SYS_openat2, AT_FDCWD, path.c_str(), &how, sizeof how);
    if (fd < 0 && errno == ENOSYS) {
        // An older kernel: a folder whose real path differs from its own is reached by a link.
        char real[PATH_MAX];
        if (::realpath(path.c_str(), real) == nullptr) {
            return -1;
        }
        if (path != real) {
            errno = ELOOP;
            return -1;
        }
        fd = ::open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    }
    return static_cast<int>(fd);
}

// The error of a path whose last part, or a folder on the way to it, is a symbolic link.
platform::Error linkError(const std::string& path, bool itself) {
    return platform::detailedError(
        platform::err::PathFileAccess, "MakeDir",
        path + (itself ? " is a symbolic link" : " lies behind a symbolic link") +
            ", which archive folders never follow");
}

// CopyIfExists without its trap: the copy under a temporary name, then the rename, both in
// the destination's folder opened without following links.
void copyRegularFile(const std::string& source, const std::string& destination) {
    const std::string name = nameOf(source);
    if (name.empty() || name.front() == '.') {
        return;  // a hidden file
    }
    // O_NONBLOCK: a FIFO or device under the log's name never blocks the run.
    Fd in(::open(source.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    struct stat info {};
    if (in.get() < 0 || ::fstat(in.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
        return;
    }
    Fd folder(openFolderWithoutLinks(folderOf(destination)));
    if (folder.get() < 0) {
        return;
    }
    const std::string target = nameOf(destination);
    uint64_t tag = 0;
    if (::getrandom(&tag, sizeof tag, 0) != static_cast<ssize_t>(sizeof tag)) {
        return;
    }
    char suffix[20];
    std::snprintf(suffix, sizeof suffix, ".%016llx", static_cast<unsigned long long>(tag));
    const std::string temporary = "." + target + suffix;
    Fd out(::openat(folder.get(), temporary.c_str(),
                    O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (out.get() < 0) {
        return;
    }
    const bool copied = ::fchmod(out.get(), info.st_mode & 0777) == 0 &&
                        copyContent(in.get(), out.get(), info.st_size);
    // renameat replaces a link of the destination's name itself, never what it points to.
    if (!out.close() || !copied ||
        ::renameat(folder.get(), temporary.c_str(), folder.get(), target.c_str()) != 0) {
        ::unlinkat(folder.get(), temporary.c_str(), 0);
    }
}

}  // namespace

int16_t Settings::cycleCount() const {
    return static_cast<int16_t>(CycleTime.size() - 1);
}

std::string settingsPath() {
    return zalvo::plugin::ownFile(kSettingsFile);
}

Settings loadSettings(const std::string& path) {
    Settings loaded;
    std::vector<std::string>& CycleTime = loaded.CycleTime;
    std::vector<std::string>& CycleLastRun = loaded.CycleLastRun;
    std::shared_ptr<brisel::INodeReader> reader;
    step([&] {
        reader = brisel::newNodeReader();
        reader->parseFile(path);
    });
    CycleTime.assign(2, std::string());
    CycleLastRun.assign(2, std::string());
    CycleTime[1] = kDefaultCycleTime;
    step([&] { CycleLastRun[1] = today(); });
    // A value that reads as no boolean leaves the flag clear.
    loaded.LogTime = false;
    step([&] {
        if (!reader) {
            throw platform::Error(platform::err::ObjectNotSet, "Load");
        }
        loaded.LogTime = reader->getSetting(kLogTimeKey, true, -1).toBool();
    });
    int16_t n = 0;
    step([&] {
        if (!reader) {
            throw platform::Error(platform::err::ObjectNotSet, "Load");
        }
        n = reader->getOccurrances(kCycleSection);
    });
    if (n <= 0) {
        return loaded;
    }
    CycleTime.assign(static_cast<size_t>(n) + 1, std::string());
    CycleLastRun.assign(static_cast<size_t>(n) + 1, std::string());
    std::vector<int16_t> sections;
    step([&] { sections = brisel::sectionNumbers(*reader, kCycleSection); });
    // Each statement of a cycle is a step of its own: a missing key leaves its text empty and
    // the next key is still read.
    for (int k = 1; k <= n; ++k) {
        const auto index = static_cast<size_t>(k);
        // Without the walk's numbers, the k-th section as the reader counts them.
        const int16_t section =
            index <= sections.size() ? sections[index - 1] : static_cast<int16_t>(k);
        if (section == 0) {
            continue;  // no section: an empty cycle in its own place
        }
        step([&] { reader->enterSection(kCycleSection, section, true); });
        step([&] {
            CycleTime[index] =
                reader->getSetting(kCycleTimeKey, platform::Variant::missing(), -1).toText();
        });
        step([&] {
            CycleLastRun[index] =
                reader->getSetting(kCycleLastRunKey, platform::Variant::missing(), -1).toText();
        });
        step([&] { reader->exitSection(); });
    }
    return loaded;
}

void saveSettings(const Settings& settings, const std::string& path) {
    std::shared_ptr<brisel::INodeReader> reader = brisel::newNodeReader();
    reader->startNew(kRootName);
    reader->saveSetting(kLogTimeKey, settings.LogTime, -1);
    const int n = settings.cycleCount();
    for (int k = 1; k <= n; ++k) {
        const auto index = static_cast<size_t>(k);
        reader->enterSection(kCycleSection, static_cast<int16_t>(k), true);
        reader->saveSetting(kCycleTimeKey, settings.CycleTime[index], -1);
        reader->saveSetting(kCycleLastRunKey, settings.CycleLastRun[index], -1);
        reader->exitSection();
    }
    reader->saveFile(path);
}

void modMain::Load() {
    host.connect();
    static_cast<Settings&>(*this) = loadSettings(settingsPath());
}

void modMain::applyEdits(const Settings& edited) {
    if (edited.cycleCount() != cycleCount()) {
        throw platform::Error(platform::err::SubscriptOutOfRange, "applyEdits");
    }
    CycleTime = edited.CycleTime;
    LogTime = edited.LogTime;
}

void modMain::CheckCycles() {
    host.trap("TimCheck_Timer", [this] {
        const int n = cycleCount();
        for (int k = 1; k <= n; ++k) {
            const auto index = static_cast<size_t>(k);
            const platform::DateTime now = platform::now();
            const platform::DateTime cycle = platform::Variant(CycleTime[index]).toDate();
            const int d = minuteOfDay(now) - minuteOfDay(cycle);
            const std::string date = platform::formatShortDate(now);
            if (d >= 0 && CycleLastRun[index] != date) {
                CycleLastRun[index] = date;
                RunCycle();
            }
        }
    });
}

void modMain::RunCycle() {
    bool paused = false;
    const bool completed = host.trap("RunCycle", [&] {
        logLine("Cycling log files");
        zalvo::IZalvoServices& server = host.services();
        std::string base;
        server.GetLogFolder(base);
        // Links in the log folder's own path are the owner's choice; the archive folders
        // below it are made and used without following any (MakeDir, CopyIfExists).
        char real[PATH_MAX];
        if (!base.empty() && ::realpath(base.c_str(), real) != nullptr) {
            base = real;
        }
        const std::string logs = platform::joinPath(base, "Logs");
        MakeDir(logs);
        paused = true;
        server.BeforeLogCopy1();
        server.BeforeLogCopy2();
        server.BeforeLogCopy3();
        const std::string folder = platform::joinPath(logs, archiveFolderName(LogTime));
        MakeDir(folder);
        for (const char* name : kLogNames) {
            CopyIfExists(platform::joinPath(base, name), platform::joinPath(folder, name));
        }
        paused = false;
        server.AfterLogCopy();
    });
    if (!completed && paused) {
        // The host may have closed some of its logs already: have it reopen them, so that a
        // failed run does not leave the server's logging held in memory.
        host.trap("RunCycle", [this] { host->AfterLogCopy(); });
    }
}

void modMain::MakeDir(const std::string& path) {
    host.trap("MakeDir", [&] {
        // A missing parent is a path that is not found, not a missing file.
        auto failed = [&](int error) {
            return error == ELOOP
                       ? linkError(path, false)
                       : platform::fileError(error == ENOENT ? ENOTDIR : error, "MakeDir", path);
        };
        Fd parent(openFolderWithoutLinks(folderOf(path)));
        if (parent.get() < 0) {
            throw failed(errno);
        }
        const std::string name = nameOf(path);
        struct stat info {};
        if (::fstatat(parent.get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0) {
            if (S_ISLNK(info.st_mode)) {
                throw linkError(path, true);
            }
            return;  // a file or folder of that name exists
        }
        if (::mkdirat(parent.get(), name.c_str(), 0777) != 0) {
            throw failed(errno);
        }
    });
}

void modMain::CopyIfExists(const std::string& source, const std::string& destination) {
    // Every failure is ignored; copyRegularFile leaves no temporary file behind.
    zalvo::plugin::swallow([&] { copyRegularFile(source, destination); });
}

void modMain::WriteSettings() const {
    saveSettings(settings(), settingsPath());
}

void modMain::logLine(const std::string& text) const {
    host.logEvent(text, false);
}

}  // namespace tarrow
