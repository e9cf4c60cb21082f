#pragma once
// End-to-end test helpers: a temporary home with plugins installed in it, the real zalvo
// binary as a child process, and HTTP through libcurl or a raw socket. Every wait is bounded.

#include <signal.h>
#include <sys/types.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/testing.h"

namespace zalvo::e2e {

std::string buildDir();

// A folder under the system's temporary folder, removed with the object.
class TempHome {
  public:
    TempHome();
    TempHome(const TempHome&) = delete;
    TempHome& operator=(const TempHome&) = delete;

    const std::string& path() const { return path_; }
    std::string file(const std::string& relative) const { return path_ + "/" + relative; }
    // Writes a file, creating its folders.
    void write(const std::string& relative, const std::string& bytes) const;
    // The file's bytes, or "" when it cannot be read.
    std::string read(const std::string& relative) const;
    void makeFolder(const std::string& relative) const;

  private:
    platform::testing::ScratchFolder folder_;
    std::string path_;
};

// <Site> with Port 0 and the given root; `extra` is added inside the section.
std::string siteXml(const std::string& name, const std::string& root,
                    const std::string& extra = "");
// A whole Zalvo.xml.
std::string zalvoXml(const std::vector<std::string>& sites,
                     const std::vector<std::string>& pluginPaths = {});
// The server's test plugin in the build tree (loaded from there).
std::string testPluginPath();
// A copy of the built plugin `name` in `home`/plugins/`name`/, as installed (with a link
// `home`/lib to the build tree's libraries), so that its settings file is the test's own;
// returns its path relative to the home, for zalvoXml.
std::string installPlugin(const TempHome& home, const std::string& name);

class ZalvoProcess {
  public:
    // Starts bin/zalvo --home `home` plus `arguments`; stderr goes to `home`/zalvo-stderr.txt.
    explicit ZalvoProcess(const std::string& home, std::vector<std::string> arguments = {});
    ~ZalvoProcess();
    ZalvoProcess(const ZalvoProcess&) = delete;
    ZalvoProcess& operator=(const ZalvoProcess&) = delete;

    // Reads the printed "NAME: URL" lines until `sites` of them came; false when the process
    // ended or the time ran out first.
    bool waitUntilServing(size_t sites, int timeoutMs = 30000);
    std::string url(const std::string& site) const;
    int port(const std::string& site) const;

    // Sends `signal` and waits for the exit status; -1 when it did not end in time (it is
    // then killed).
    int stop(int signal = SIGTERM, int timeoutMs = 30000);
    // The exit status once the process ends by itself; -1 on timeout.
    int waitForExit(int timeoutMs = 30000);
    bool running();
    pid_t pid() const { return pid_; }

    const std::string& output() const { return output_; }
    std::string errors() const;

  private:
    void readOutput(int timeoutMs);
    std::string home_;
    pid_t pid_ = -1;
    int stdout_ = -1;
    int status_ = -1;
    std::string output_;
    std::map<std::string, std::string> urls_;
};

struct HttpResult {
    long status = 0;
    std::string body;
    std::map<std::string, std::string> headers;  // names in lower case
    long newConnections = 0;
    std::string error;  // libcurl's message when the transfer failed
    std::string header(const std::string& lowerName) const {
        auto it = headers.find(lowerName);
        return it == headers.end() ? "" : it->second;
    }
};

// One libcurl handle: requests made through it reuse its connection.
class HttpClient {
  public:
    HttpClient();
    ~HttpClient();
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    HttpResult get(const std::string& url, const std::vector<std::string>& headers = {},
                   const std::string& method = "GET", const std::string& userPassword = "");

  private:
    void* curl_;
};

HttpResult httpGet(const std::string& url, const std::vector<std::string>& headers = {});

// Sends `request` as it is to 127.0.0.1:`port` and returns all that comes back until the
// server closes the connection (or the time runs out).
std::string rawHttp(int port, const std::string& request, int timeoutMs = 10000,
                    const std::string& from = "127.0.0.1");

// A TCP connection to 127.0.0.1:`port` from the loopback address `from`; -1 when it cannot
// connect.
int connectFrom(int port, const std::string& from = "127.0.0.1");
// A loopback port some other socket listens on, for as long as this object lives: a port
// that is in use for sure.
class TakenPort {
  public:
    TakenPort();
    ~TakenPort();
    TakenPort(const TakenPort&) = delete;
    TakenPort& operator=(const TakenPort&) = delete;
    int port() const { return port_; }

  private:
    int fd_ = -1;
    int port_ = 0;
};
// True when the server closed `fd` within `timeoutMs` (whatever it sent before).
bool closedByServer(int fd, int timeoutMs);
// Raises this process's limit of open files to the hard limit.
void raiseFileLimit();

// Calls `condition` until it holds or the time runs out.
bool waitFor(const std::function<bool()>& condition, int timeoutMs = 10000);

// How many lines of `text` contain `part`.
size_t countLines(const std::string& text, const std::string& part);

}  // namespace zalvo::e2e
