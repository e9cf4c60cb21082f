#include "mod_main.h"

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "host/plugin/own_folder.h"
#include "platform/files.h"
#include "platform/packages/package_reader.h"

namespace plix {
namespace {

namespace packages = platform::packages;

constexpr const char* kTemplateFile = "Template.htm";
constexpr const char* kDefaultTitle = "PLIX package listing:";
constexpr std::string_view kPackageMarker = ".plix/";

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
    explicit PageBody(ListingCache::Page page) : page_(std::move(page)) {}
    uint64_t size() const override { return page_.bytes->size(); }
    size_t readAt(uint64_t offset, uint8_t* buffer, size_t length) override {
        const std::string& bytes = *page_.bytes;
        size_t n = std::min<size_t>(length, bytes.size() - static_cast<size_t>(offset));
        std::copy_n(bytes.data() + offset, n, buffer);
        return n;
    }
    std::string entityTag() const override { return page_.tag; }

  private:
    ListingCache::Page page_;
};

// Source + what + Resource + " from " + siteName, made in one piece.
std::string accessLine(const std::string& Source, std::string_view what,
                       const std::string& Resource, const std::string& siteName) {
    constexpr std::string_view kFrom = " from ";
    std::string line;
    line.reserve(Source.size() + what.size() + Resource.size() + kFrom.size() + siteName.size());
    line.append(Source).append(what).append(Resource).append(kFrom).append(siteName);
    return line;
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

}  // namespace

modMain::modMain()
    : host("PLIX", zalvo::plugin::HostServices::LineForm::Prefixed,
           zalvo::plugin::HostServices::ErrorFlag::Set,
           zalvo::plugin::HostServices::Binding::Late) {}

void modMain::LogEvent(const std::string& text) {
    host.logEvent(text);
}

void modMain::LogEvent(const std::string& text, bool isError) {
    host.logEvent(text, isError);
}

std::string modMain::ReadTemplate(const std::string& name) {
    std::string text;
    host.trap([&] { text = platform::readFile(zalvo::plugin::ownFile(name)); });
    return text;
}

std::string modMain::linkTarget(const std::string& name) {
    constexpr char kHex[] = "0123456789ABCDEF";
    std::string url;
    for (char ch : name) {
        auto c = static_cast<unsigned char>(ch);
        if (c == '/' || keptInSegment(c)) {
            url += ch;
        } else {
            url += '%';
            url += kHex[c >> 4];
            url += kHex[c & 15];
        }
    }
    // A name that starts with "/" stays below the package rather than leave it for the
    // site's root or, as "//", for another host.
    if (!url.empty() && url.front() == '/') {
        url.insert(0, "./");
    }
    return htmlEscape(url);
}

std::string modMain::fillTemplate(const std::string& page, const std::string& path,
                                  std::string title, const platform::TextArray& names) {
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

zalvo::Bytes modMain::BuildListing(const std::string& path, const std::string& title,
                                   const platform::TextArray& names) {
    zalvo::Bytes bytes;
    host.trap([&] {
        std::string page = fillTemplate(ReadTemplate(kTemplateFile), path, title, names);
        bytes.assign(page.begin(), page.end());
    });
    return bytes;
}

std::string modMain::sitePath(const std::string& Resource) {
    std::string path = Resource;
    if (!path.empty() && path.back() == '\\') {
        path.pop_back();
    }
    return platform::replaceAll(path, "\\", "/");
}

void modMain::releaseHost() {
    host.release();
    channelOf_ = nullptr;
    channel_ = nullptr;
}

zalvo::IZalvoAnswer* modMain::answerChannel() {
    if (host.get() != channelOf_) {
        channelOf_ = host.get();
        channel_ = channelOf_
                       ? platform::queryAs<zalvo::IZalvoAnswer>(channelOf_, zalvo::IID_IZalvoAnswer)
                       : nullptr;
    }
    return channel_.get();
}

void modMain::answerListing(packages::IPackageReader& reader, const std::string& Resource,
                            zalvo::Bytes& tByte) {
    // Built once per state of the package and the template and per path in the site.
    std::string packageState;
    reader.GetPackageIdentity(packageState);
    std::string templateNow = templateState();
    std::string where = sitePath(Resource);
    std::string key = packageState + "\n" + templateNow + "\n" + where;
    std::optional<ListingCache::Page> page;
    if (!templateNow.empty()) {
        page = listings_.find(key);
    }
    if (!page) {
        int32_t count = 0;
        reader.GetFileCount(count);
        platform::TextArray names{0, std::vector<std::string>(static_cast<size_t>(count) + 1)};
        for (int32_t i = 1; i <= count; ++i) {
            reader.GetFileName(i, names.at(i));
        }
        std::string title;
        reader.GetTitle(title);
        zalvo::Bytes built = BuildListing(where, title, names);
        auto bytes = std::make_shared<const std::string>(built.begin(), built.end());
        page = ListingCache::Page{bytes, ListingCache::tagOf(*bytes)};
        // A page built without its template (an error, logged) is not kept.
        if (!templateNow.empty() && !bytes->empty() && templateState() == templateNow) {
            listings_.put(key, *page);
        }
    }
    if (auto channel = answerChannel()) {
        channel->AnswerWithBody(std::make_shared<PageBody>(std::move(*page)));
    } else {
        tByte.assign(page->bytes->begin(), page->bytes->end());
    }
}

void modMain::NewReq(const std::string& Resource, const std::string& Source,
                     const std::string& siteName, const std::string& ActualPath, int16_t& ReqType,
                     zalvo::Bytes& tByte, int32_t& Status) {
    host.trap([&] {
        size_t marker = ActualPath.find(kPackageMarker);
        if (marker == std::string::npos) {
            return;
        }
        std::string package = ActualPath.substr(0, ActualPath.rfind('/'));
        bool listing = ActualPath.back() == '/';
        // The reader is bound early, by its class; it lives for this call.
        auto reader = packages::newPackageReader();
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
            answerListing(*reader, Resource, tByte);
            reader->ClosePackage(ignored);
            Status = zalvo::kStatusAnswered;
            LogEvent(accessLine(Source, " requested package listing ", Resource, siteName));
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
        LogEvent(accessLine(Source, " requested package file ", Resource, siteName));
    });
}

}  // namespace plix
