#pragma once
// modMain: PLIX's module. It answers requests whose mapped path runs through a package file
// (".plix/" in ActualPath) with a listing page of the package's files or with one packaged
// file, and leaves every other request to the server. Its one instance belongs to the
// plugin object (cCallback), so each object has its own host link and its own listings.

#include <memory>
#include <string>

#include "host/body_source.h"
#include "host/izalvo.h"
#include "host/plugin/host_services.h"
#include "listing_cache.h"
#include "platform/text.h"
#include "platform/variant.h"

namespace platform::packages {
class IPackageReader;
}  // namespace platform::packages

namespace plix {

class modMain {
  public:
    // Not connected yet: cCallback's construction connects `host`.
    modMain();

    // The host services object, called late-bound, by name: without one, every LogEvent
    // fails with error 91. Released at ShutDown.
    zalvo::plugin::HostServices host;

    // LogEvent, late-bound: the text alone writes an information line, the text and the flag
    // true an error line.
    void LogEvent(const std::string& text);
    void LogEvent(const std::string& text, bool isError);

    // The whole content of the file `name` in PLIX's folder; empty text after an error
    // (logged).
    std::string ReadTemplate(const std::string& name);

    // The listing page for the package at local path `path`: Template.htm with its
    // placeholders filled; names are entries 1 ... upper of `names`. An empty result after an
    // error (logged).
    zalvo::Bytes BuildListing(const std::string& path, const std::string& title,
                              const platform::TextArray& names);

    // The request handling of cCallback's NewReq; every error is logged (trapped), none
    // passed on, except that one from the logging itself goes to the caller.
    void NewReq(const std::string& Resource, const std::string& Source, const std::string& siteName,
                const std::string& ActualPath, int16_t& ReqType, zalvo::Bytes& tByte,
                int32_t& Status);

    // ShutDown's work: releases `host` (and what was asked of it).
    void releaseHost();

    // The listing page made from the template text `page`. The texts put into it are written
    // HTML-escaped, each file name as link text and, percent-encoded per "/"-separated
    // segment, as link target. Only the placeholders of the template are replaced, never text
    // that was put in, so a title or a name holding a placeholder stands as it is.
    static std::string fillTemplate(const std::string& page, const std::string& path,
                                    std::string title, const platform::TextArray& names);
    // A name as HTML text, and as a relative link target (percent-encoded, then
    // HTML-escaped).
    static std::string htmlEscape(const std::string& text) { return platform::htmlEscape(text); }
    static std::string linkTarget(const std::string& name);
    // The package's path in the site, as the listing names it: the resource of the listing
    // without its last "\", in "/" form ("\docs\a.plix\" gives "/docs/a.plix").
    static std::string sitePath(const std::string& Resource);

  private:
    // The host's way to take a streamed answer, when it has one; asked of each services
    // object once.
    zalvo::IZalvoAnswer* answerChannel();
    // Answers with the listing page of the open package, from memory when it is kept.
    void answerListing(platform::packages::IPackageReader& reader, const std::string& Resource,
                       zalvo::Bytes& tByte);

    ListingCache listings_;
    std::shared_ptr<zalvo::IZalvoServices> channelOf_;  // the services object asked
    std::shared_ptr<zalvo::IZalvoAnswer> channel_;      // and its answer, if any
};

}  // namespace plix
