#include "mod_main.h"

#include <exception>
#include <string_view>
#include <utility>
#include <vector>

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

void NewReq(const std::string& Resource, const std::string& Source, const std::string& siteName,
            const std::string& ActualPath, int16_t& ReqType, zalvo::Bytes& tByte, int32_t& Status) {
    trapped([&] {
        size_t marker = ActualPath.find(kPackageMarker);
        if (marker == std::string::npos) {
            return;
        }
        std::string package = ActualPath.substr(0, ActualPath.rfind('/'));
        if (!platform::fileExists(package)) {
            Status = zalvo::kStatusNotFound;
            return;
        }
        auto reader = newReader();
        int32_t ignored = 0;
        if (ActualPath.back() == '/') {
            ReqType = zalvo::kReqTypeHtml;
            reader->OpenPackage(package, ignored);
            int32_t count = 0;
            reader->GetFileCount(count);
            platform::TextArray names{0, std::vector<std::string>(static_cast<size_t>(count) + 1)};
            for (int32_t i = 1; i <= count; ++i) {
                reader->GetFileName(i, names.at(i));
            }
            std::string title;
            reader->GetTitle(title);
            tByte = BuildListing(ActualPath.substr(0, ActualPath.size() - 1), title, names);
            reader->ClosePackage(ignored);
            Status = zalvo::kStatusAnswered;
            LogEvent(Source + " requested package listing " + Resource + " from " + siteName);
            return;
        }
        ReqType = zalvo::kReqTypeFile;
        reader->OpenPackage(package, ignored);
        std::string inner = ActualPath.substr(marker + kPackageMarker.size());
        int32_t index = 0;
        reader->FindFile(inner, index);
        if (index == 0) {
            Status = zalvo::kStatusNotFound;
            return;
        }
        reader->GetFileData(index, tByte);
        reader->ClosePackage(ignored);
        Status = zalvo::kStatusAnswered;
        LogEvent(Source + " requested package file " + Resource + " from " + siteName);
    });
}

}  // namespace plix::modMain
