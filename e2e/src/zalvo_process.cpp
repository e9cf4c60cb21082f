#include "e2e/zalvo_process.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace zalvo::e2e {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

int remainingMs(Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

struct CurlInit {
    CurlInit() { curl_global_init(CURL_GLOBAL_ALL); }
    ~CurlInit() { curl_global_cleanup(); }
};

void ensureCurl() {
    static CurlInit init;
}

size_t appendBody(char* data, size_t size, size_t count, void* target) {
    static_cast<std::string*>(target)->append(data, size * count);
    return size * count;
}

size_t appendHeader(char* data, size_t size, size_t count, void* target) {
    std::string line(data, size * count);
    auto colon = line.find(':');
    if (colon != std::string::npos) {
        std::string name = line.substr(0, colon);
        for (auto& c : name) {
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
        std::string value = line.substr(colon + 1);
        value.erase(0, value.find_first_not_of(' '));
        while (!value.empty() && (value.back() == '\r' || value.back() == '\n')) {
            value.pop_back();
        }
        (*static_cast<std::map<std::string, std::string>*>(target))[name] = value;
    }
    return size * count;
}

}  // namespace

std::string buildDir() {
    return ZALVO_BUILD_DIR;
}

std::string testPluginPath() {
    return buildDir() + "/plugins/ZalvoTestPlugin/ZalvoTestPlugin.so";
}

std::string installPlugin(const TempHome& home, const std::string& name) {
    fs::path plugins = fs::path(home.path()) / "plugins";
    fs::create_directories(plugins);
    fs::copy(fs::path(buildDir()) / "plugins" / name, plugins / name,
             fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    fs::path lib = fs::path(home.path()) / "lib";
    if (!fs::exists(fs::symlink_status(lib))) {
        fs::create_directory_symlink(fs::path(buildDir()) / "lib", lib);
    }
    return "plugins/" + name + "/" + name + ".so";
}

TempHome::TempHome() : folder_("zalvo-e2e"), path_(folder_.path().string()) {}

void TempHome::write(const std::string& relative, const std::string& bytes) const {
    folder_.write(relative, bytes);
}

std::string TempHome::read(const std::string& relative) const {
    std::ifstream in(fs::path(path_) / relative, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void TempHome::makeFolder(const std::string& relative) const {
    fs::create_directories(fs::path(path_) / relative);
}

std::string siteXml(const std::string& name, const std::string& root, const std::string& extra) {
    return "\t<Site>\r\n\t\t<Name>" + name + "</Name>\r\n\t\t<Bind>127.0.0.1</Bind>\r\n" +
           "\t\t<Port>0</Port>\r\n\t\t<Root>" + root + "</Root>\r\n" + extra + "\t</Site>\r\n";
}

std::string zalvoXml(const std::vector<std::string>& sites,
                     const std::vector<std::string>& pluginPaths) {
    std::string xml = "<Zalvo>\r\n\t<LogFolder>logs</LogFolder>\r\n";
    for (const auto& s : sites) {
        xml += s;
    }
    for (const auto& p : pluginPaths) {
        xml += "\t<Plugin>\r\n\t\t<Path>" + p + "</Path>\r\n\t</Plugin>\r\n";
    }
    return xml + "</Zalvo>\r\n";
}

ZalvoProcess::ZalvoProcess(const std::string& home, std::vector<std::string> arguments)
    : home_(home) {
    std::string binary = buildDir() + "/bin/zalvo";
    std::vector<std::string> args = {binary, "--home", home};
    args.insert(args.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& a : args) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);

    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    std::string errors = home + "/zalvo-stderr.txt";
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errors.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int rc = ::posix_spawn(&pid_, binary.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[1]);
    if (rc != 0) {
        ::close(pipeFds[0]);
        throw std::runtime_error("cannot start " + binary + ": " + std::strerror(rc));
    }
    stdout_ = pipeFds[0];
    ::fcntl(stdout_, F_SETFL, O_NONBLOCK);
}

ZalvoProcess::~ZalvoProcess() {
    if (running()) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    if (stdout_ >= 0) {
        ::close(stdout_);
    }
}

bool ZalvoProcess::running() {
    if (pid_ < 0 || status_ >= 0) {
        return false;
    }
    int status = 0;
    pid_t r = ::waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return false;
    }
    return true;
}

void ZalvoProcess::readOutput(int timeoutMs) {
    pollfd p{stdout_, POLLIN, 0};
    if (::poll(&p, 1, timeoutMs) <= 0) {
        return;
    }
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(stdout_, buffer, sizeof buffer)) > 0) {
        output_.append(buffer, static_cast<size_t>(n));
    }
}

bool ZalvoProcess::waitUntilServing(size_t sites, int timeoutMs) {
    auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (true) {
        urls_.clear();
        std::istringstream lines(output_);
        std::string line;
        while (std::getline(lines, line)) {
            auto colon = line.find(": http");
            if (colon != std::string::npos) {
                urls_[line.substr(0, colon)] = line.substr(colon + 2);
            }
        }
        if (urls_.size() >= sites) {
            return true;
        }
        if (!running() || remainingMs(deadline) == 0) {
            return false;
        }
        readOutput(std::min(remainingMs(deadline), 100));
    }
}

std::string ZalvoProcess::url(const std::string& site) const {
    auto it = urls_.find(site);
    return it == urls_.end() ? "" : it->second;
}

int ZalvoProcess::port(const std::string& site) const {
    std::string u = url(site);
    auto colon = u.rfind(':');
    return colon == std::string::npos ? 0 : std::atoi(u.c_str() + colon + 1);
}

int ZalvoProcess::waitForExit(int timeoutMs) {
    auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (running()) {
        if (remainingMs(deadline) == 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
            status_ = -1;
            return -1;
        }
        readOutput(20);
    }
    readOutput(0);
    return status_;
}

int ZalvoProcess::stop(int signal, int timeoutMs) {
    if (running()) {
        ::kill(pid_, signal);
    }
    return waitForExit(timeoutMs);
}

std::string ZalvoProcess::errors() const {
    std::ifstream in(home_ + "/zalvo-stderr.txt");
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

HttpClient::HttpClient() {
    ensureCurl();
    curl_ = curl_easy_init();
}

HttpClient::~HttpClient() {
    curl_easy_cleanup(static_cast<CURL*>(curl_));
}

HttpResult HttpClient::get(const std::string& url, const std::vector<std::string>& headers,
                           const std::string& method, const std::string& userPassword) {
    auto* curl = static_cast<CURL*>(curl_);
    HttpResult result;
    curl_slist* list = nullptr;
    for (const auto& h : headers) {
        list = curl_slist_append(list, h.c_str());
    }
    curl_easy_reset(curl);
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_PATH_AS_IS, 1L);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 20L);
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, list);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &appendBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &result.body);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &appendHeader);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &result.headers);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 0L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 0L);
    if (method == "HEAD") {
        curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
    } else if (method != "GET") {
        curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
    }
    if (!userPassword.empty()) {
        curl_easy_setopt(curl, CURLOPT_HTTPAUTH, CURLAUTH_BASIC);
        curl_easy_setopt(curl, CURLOPT_USERPWD, userPassword.c_str());
    }
    CURLcode rc = curl_easy_perform(curl);
    if (rc != CURLE_OK) {
        result.error = curl_easy_strerror(rc);
    }
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &result.status);
    curl_easy_getinfo(curl, CURLINFO_NUM_CONNECTS, &result.newConnections);
    curl_slist_free_all(list);
    return result;
}

HttpResult httpGet(const std::string& url, const std::vector<std::string>& headers) {
    HttpClient client;
    return client.get(url, headers);
}

int connectFrom(int port, const std::string& from) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return -1;
    }
    sockaddr_in local{};
    local.sin_family = AF_INET;
    ::inet_pton(AF_INET, from.c_str(), &local.sin_addr);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
        ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

TakenPort::TakenPort() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd_, 1) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
        throw std::runtime_error(std::string("no port to take: ") + std::strerror(errno));
    }
    port_ = ntohs(address.sin_port);
}

TakenPort::~TakenPort() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

bool closedByServer(int fd, int timeoutMs) {
    auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    char buffer[4096];
    do {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, remainingMs(deadline)) <= 0) {
            return false;
        }
        if (::recv(fd, buffer, sizeof buffer, 0) <= 0) {
            return true;
        }
    } while (remainingMs(deadline) > 0);
    return false;
}

void raiseFileLimit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }
}

std::string rawHttp(int port, const std::string& request, int timeoutMs, const std::string& from) {
    int fd = connectFrom(port, from);
    std::string response;
    if (fd >= 0) {
        ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
        auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
        char buffer[4096];
        while (remainingMs(deadline) > 0) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, remainingMs(deadline)) <= 0) {
                break;
            }
            ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0) {
                break;
            }
            response.append(buffer, static_cast<size_t>(n));
        }
        ::close(fd);
    }
    return response;
}

bool waitFor(const std::function<bool()>& condition, int timeoutMs) {
    auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!condition()) {
        if (remainingMs(deadline) == 0) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

size_t countLines(const std::string& text, const std::string& part) {
    std::istringstream lines(text);
    std::string line;
    size_t count = 0;
    while (std::getline(lines, line)) {
        if (line.find(part) != std::string::npos) {
            ++count;
        }
    }
    return count;
}

}  // namespace zalvo::e2e
