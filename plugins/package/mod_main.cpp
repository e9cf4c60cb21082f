#include "mod_main.h"

#include <atomic>
#include <exception>
#include <filesystem>
#include <list>
#include <mutex>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "host/body_source.h"

#include "host/plugin/own_folder.h"
#include "platform/files.h"
#include "platform/packages/package_reader.h"
#include "platform/registry.h"

namespace plix::modMain {

thread_local zalvo::plugin::HostServices host("PLIX",
                                              zalvo::plugin::HostServices::LineForm::Prefixed);

namespace {
thread_local zalvo::plugin::HostServices* chosenHost = nullptr;
}  // namespace

zalvo::plugin::HostServices& currentHost() {
    return chosenHost ? *chosenHost : host;
}

UseHost::UseHost(zalvo::plugin::HostServices& chosen)
    : previous_(std::exchange(chosenHost, &chosen)) {}

UseHost::~UseHost() {
    chosenHost = previous_;
}

namespace {

namespace packages = platform::packages;

constexpr const char* kTemplateFile = "Template.htm";
constexpr const char* kDefaultTitle = "PLIX package listing:";
constexpr std::string_view kPackageMarker = ".plix/";

// Runs `body`, logging any error it raises; the logging's own failure passes on, so that
// without a host object the failure reaches the caller.
template <class F>
void trapped(F&& body) {
    try {
        body();
    } catch (...) {
        logError(platform::errorFrom(std::current_exception(), "PLIX"));
    }
}

void invokeLogEvent(std::vector<platform::Variant> arguments) {
    currentHost().services().invoke("LogEvent", arguments);
}

// The page while it is being filled: runs of template text, and texts put in, which later
// replacements leave alone.
struct Piece {
    std::string text;
    bool inserted;
};

// Replaces every occurrence of `from` in the template's text, left to right; template text
// that a removal joins is one run again, as in a plain replacement over the whole text.
void replaceInTemplate(std::vector<Piece>& pieces, std::string_view from, const std::string& to) {
    std::vector<Piece> out;
    auto addTemplateText = [&](std::string_view text) {
        if (text.empty()) {
            return;
        }
        if (!out.empty() && !out.back().inserted) {
            out.back().text += text;
        } else {
            out.push_back({std::string(text), false});
        }
    };
    for (auto& piece : pieces) {
        if (piece.inserted) {
            out.push_back(std::move(piece));
            continue;
        }
        std::string_view text = piece.text;
        size_t pos = 0;
        for (size_t at; (at = text.find(from, pos)) != std::string_view::npos;
             pos = at + from.size()) {
            addTemplateText(text.substr(pos, at - pos));
            if (!to.empty()) {
                out.push_back({to, true});
            }
        }
        addTemplateText(text.substr(pos));
    }
    pieces = std::move(out);
}

// Characters a path segment carries as they are; ":" is not among them, so that no name
// reads as a scheme.
bool keptInSegment(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
           std::string_view("-._~!$&'()*+,;=@").find(static_cast<char>(c)) !=
               std::string_view::npos;
}

// A packaged file, read by the host in pieces as it sends it.
class EntryBody final : public zalvo::BodySource {
  public:
    explicit EntryBody(std::shared_ptr<packages::EntryStream> stream)
        : stream_(std::move(stream)) {}
    uint64_t size() const override { return stream_->size(); }
    size_t readAt(uint64_t offset, uint8_t* buffer, size_t length) override {
        return stream_->readAt(offset, buffer, length);
    }
    std::string entityTag() const override { return "\"" + stream_->identity() + "\""; }

  private:
    std::shared_ptr<packages::EntryStream> stream_;
};

// A listing kept in memory, shared by every answer that sends it.
class PageBody final : public zalvo::BodySource {
  public:
    PageBody(std::shared_ptr<const std::string> page, std::string tag)
        : page_(std::move(page)), tag_(std::move(tag)) {}
    uint64_t size() const override { return page_->size(); }
    size_t readAt(uint64_t offset, uint8_t* buffer, size_t length) override {
        size_t n = std::min<size_t>(length, page_->size() - static_cast<size_t>(offset));
        std::copy_n(page_->data() + offset, n, buffer);
        return n;
    }
    std::string entityTag() const override { return tag_; }

  private:
    std::shared_ptr<const std::string> page_;
    std::string tag_;
};

// A strong entity tag for a page: a 64-bit FNV-1a of its bytes and its length.
std::string pageTag(const std::string& page) {
    uint64_t hash = 0xcbf29ce484222325ULL;
    for (unsigned char c : page) {
        hash = (hash ^ c) * 0x100000001b3ULL;
    }
    static const char* hex = "0123456789abcdef";
    std::string tag = "\"L";
    for (int shift = 60; shift >= 0; shift -= 4) {
        tag += hex[(hash >> shift) & 15];
    }
    return tag + "-" + std::to_string(page.size()) + "\"";
}

// Listings built once per package state, template state and path in the site, kept until
// one of them changes; bounded in count and bytes, the least recently used going first.
// Guarded by its own lock, since answers are read outside the host's plugin lock.
class Listings {
  public:
    struct Page {
        std::shared_ptr<const std::string> bytes;
        std::string tag;
    };
    std::optional<Page> find(const std::string& key) {
        std::lock_guard lock(mutex_);
        for (auto it = pages_.begin(); it != pages_.end(); ++it) {
            if (it->first == key) {
                pages_.splice(pages_.begin(), pages_, it);
                return it->second;
            }
        }
        return std::nullopt;
    }
    void put(const std::string& key, Page page) {
        std::lock_guard lock(mutex_);
        ++built_;
        if (page.bytes->size() > kMostBytes / 4) {
            return;  // a page that large is built each time rather than crowd out the rest
        }
        pages_.remove_if([&](const auto& kept) { return kept.first == key; });
        pages_.emplace_front(key, std::move(page));
        size_t total = 0;
        size_t count = 0;
        for (auto it = pages_.begin(); it != pages_.end();) {
            total += it->second.bytes->size();
            if (total > kMostBytes || ++count > kMostPages) {
                it = pages_.erase(it);
            } else {
                ++it;
            }
        }
    }
    void noteBuilt() {
        std::lock_guard lock(mutex_);
        ++built_;
    }
    void clear() {
        std::lock_guard lock(mutex_);
        pages_.clear();
    }
    uint64_t built() {
        std::lock_guard lock(mutex_);
        return built_;
    }

  private:
    static constexpr size_t kMostBytes = 32 * 1024 * 1024;
    static constexpr size_t kMostPages = 256;
    std::mutex mutex_;
    std::list<std::pair<std::string, Page>> pages_;  // the most recently used first
    uint64_t built_ = 0;
};

Listings& listings() {
    static Listings instance;
    return instance;
}

// What identifies one state of the template file, or an empty text when it cannot be read.
std::string templateState() {
    std::error_code error;
    std::filesystem::path file = zalvo::plugin::ownFile(kTemplateFile);
    auto size = std::filesystem::file_size(file, error);
    if (error) {
        return {};
    }
    auto time = std::filesystem::last_write_time(file, error);
    if (error) {
        return {};
    }
    return file.string() + "|" + std::to_string(size) + "|" +
           std::to_string(time.time_since_epoch().count());
}

// The host's way to take a streamed answer, when it has one.
std::shared_ptr<zalvo::IZalvoAnswer> answerChannel() {
    if (!currentHost().connected()) {
        return nullptr;
    }
    return platform::queryAs<zalvo::IZalvoAnswer>(currentHost().get(), zalvo::IID_IZalvoAnswer);
}

// Answers with `page`: handed to the host as it is kept, or copied into tByte for a host
// that takes whole bodies only.
void answerWithPage(const Listings::Page& page, zalvo::Bytes& tByte) {
    if (auto channel = answerChannel()) {
        channel->AnswerWithBody(std::make_shared<PageBody>(page.bytes, page.tag));
    } else {
        tByte.assign(page.bytes->begin(), page.bytes->end());
    }
}

std::shared_ptr<packages::IPackageReader> newReader() {
    return platform::Registry::instance().createAs<packages::IPackageReader>(
        packages::CLSID_PackageReader.text(), packages::IID_PackageReader);
}

}  // namespace

void LogEvent(const std::string& text) {
    invokeLogEvent({text});
}

void LogEvent(const std::string& text, bool isError) {
    invokeLogEvent({text, isError});
}

void logError(const platform::Error& error) {
    LogEvent(currentHost().errorLine(error), true);
}

std::string ReadTemplate(const std::string& name) {
    std::string text;
    trapped([&] { text = platform::readFile(zalvo::plugin::ownFile(name)); });
    return text;
}

std::string linkTarget(const std::string& name) {
    static const char* hex = "0123456789ABCDEF";
    std::string url;
    for (char ch : name) {
        auto c = static_cast<unsigned char>(ch);
        if (c == '/' || keptInSegment(c)) {
            url += ch;
        } else {
            url += '%';
            url += hex[c >> 4];
            url += hex[c & 15];
        }
    }
    // A name that starts with "/" stays below the package rather than leave it for the
    // site's root or, as "//", for another host.
    if (!url.empty() && url.front() == '/') {
        url.insert(0, "./");
    }
    return htmlEscape(url);
}

std::string fillTemplate(const std::string& page, const std::string& path, std::string title,
                         const platform::TextArray& names) {
    if (title.empty()) {
        title = kDefaultTitle;
    }
    std::string data;
    for (int32_t i = 1; i <= names.upper(); ++i) {
        const std::string& name = names.at(i);
        data += "\r\n<br><a href=\"" + linkTarget(name) + "\">" + htmlEscape(name) + "</a>";
    }
    std::vector<Piece> pieces{{page, false}};
    replaceInTemplate(pieces, "$title1$", "Contents of " + htmlEscape(path));
    replaceInTemplate(pieces, "$title2$", htmlEscape(title));
    replaceInTemplate(pieces, "$data$", data);
    for (const char* removed : {"$hline", "$wmhrstart$", "$webmaster$", "$wmhrend$"}) {
        replaceInTemplate(pieces, removed, "");
    }
    std::string result;
    for (const auto& piece : pieces) {
        result += piece.text;
    }
    return result;
}

zalvo::Bytes BuildListing(const std::string& path, const std::string& title,
                          const platform::TextArray& names) {
    zalvo::Bytes bytes;
    trapped([&] {
        std::string page = fillTemplate(ReadTemplate(kTemplateFile), path, title, names);
        bytes.assign(page.begin(), page.end());
    });
    return bytes;
}

std::string sitePath(const std::string& Resource) {
    std::string path = Resource;
    if (!path.empty() && path.back() == '\\') {
        path.pop_back();
    }
    return platform::replaceAll(path, "\\", "/");
}

void clearListings() {
    listings().clear();
}

uint64_t listingsBuilt() {
    return listings().built();
}

void NewReq(const std::string& Resource, const std::string& Source, const std::string& siteName,
            const std::string& ActualPath, int16_t& ReqType, zalvo::Bytes& tByte, int32_t& Status) {
    trapped([&] {
        size_t marker = ActualPath.find(kPackageMarker);
        if (marker == std::string::npos) {
            return;
        }
        std::string package = ActualPath.substr(0, ActualPath.rfind('/'));
        bool listing = ActualPath.back() == '/';
        auto reader = newReader();
        int32_t ignored = 0;
        // Opened first: an unchanged package is found by one stat, and only a failure asks
        // whether the package is there at all (no package: not found, and nothing logged).
        try {
            reader->OpenPackage(package, ignored);
        } catch (...) {
            if (!platform::fileExists(package)) {
                Status = zalvo::kStatusNotFound;
                return;
            }
            ReqType = listing ? zalvo::kReqTypeHtml : zalvo::kReqTypeFile;
            throw;
        }
        if (listing) {
            ReqType = zalvo::kReqTypeHtml;
            // Built once per state of the package and the template and per path in the site.
            std::string packageState;
            reader->GetPackageIdentity(packageState);
            std::string templateNow = templateState();
            std::string where = sitePath(Resource);
            std::string key = packageState + "\n" + templateNow + "\n" + where;
            std::optional<Listings::Page> page;
            if (!templateNow.empty()) {
                page = listings().find(key);
            }
            if (!page) {
                int32_t count = 0;
                reader->GetFileCount(count);
                platform::TextArray names{0,
                                          std::vector<std::string>(static_cast<size_t>(count) + 1)};
                for (int32_t i = 1; i <= count; ++i) {
                    reader->GetFileName(i, names.at(i));
                }
                std::string title;
                reader->GetTitle(title);
                zalvo::Bytes built = BuildListing(where, title, names);
                auto bytes = std::make_shared<const std::string>(built.begin(), built.end());
                page = Listings::Page{bytes, pageTag(*bytes)};
                // A page built without its template (an error, logged) is not kept.
                if (!templateNow.empty() && !bytes->empty() && templateState() == templateNow) {
                    listings().put(key, *page);
                } else {
                    listings().noteBuilt();
                }
            }
            answerWithPage(*page, tByte);
            reader->ClosePackage(ignored);
            Status = zalvo::kStatusAnswered;
            LogEvent(Source + " requested package listing " + Resource + " from " + siteName);
            return;
        }
        ReqType = zalvo::kReqTypeFile;
        std::string inner = ActualPath.substr(marker + kPackageMarker.size());
        int32_t index = 0;
        reader->FindFile(inner, index);
        if (index == 0) {
            Status = zalvo::kStatusNotFound;
            return;
        }
        if (auto channel = answerChannel()) {
            // Read by the host in pieces, on the connection's thread, as it sends it.
            std::shared_ptr<packages::EntryStream> stream;
            reader->OpenFileStream(index, stream);
            channel->AnswerWithBody(std::make_shared<EntryBody>(std::move(stream)));
        } else {
            reader->GetFileData(index, tByte);
        }
        reader->ClosePackage(ignored);
        Status = zalvo::kStatusAnswered;
        LogEvent(Source + " requested package file " + Resource + " from " + siteName);
    });
}

}  // namespace plix::modMain
