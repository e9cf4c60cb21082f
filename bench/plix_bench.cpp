// PLIX and the package reader on a package of 10,000 entries of 1 KiB each:
//  - opening the package: the first open (the directory is read) against a cached open;
//  - one NewReq for a packaged file and one for the package's listing page, through a
//    loaded copy of the built PLIX.so.
// The services object discards the log lines, so only the plugin's own work is measured.
// The requests per second over HTTP against the same file served plainly are measured by
// bench/plix_vs_plain.sh.

#include <benchmark/benchmark.h>
#include <algorithm>

#include <cstdio>
#include <memory>
#include <string>

#include "host/request.h"
#include "host/testing/plugin_copy.h"
#include "host/testing/test_host.h"
#include "platform/packages/package_reader.h"
#include "platform/packages/package_writer.h"
#include "platform/registry.h"
#include "platform/testing.h"

namespace {

namespace packages = platform::packages;

constexpr int kEntries = 10000;

class QuietHost : public zalvo::testing::TestHost {
  public:
    void LogEvent(const std::string&, bool) override {}
};

std::string entryName(int k) {
    char text[32];
    std::snprintf(text, sizeof text, "f%05d.txt", k);
    return text;
}

// The site folder holding big.plix, made once.
const platform::testing::ScratchFolder& site() {
    static platform::testing::ScratchFolder folder("plix-bench");
    static bool made = [] {
        std::vector<packages::PackageEntry> entries;
        for (int k = 1; k <= kEntries; ++k) {
            std::string bytes;
            while (bytes.size() < 1024) {
                bytes += entryName(k) + " holds one KiB of text. ";
            }
            bytes.resize(1024);
            entries.push_back({entryName(k), "", bytes, false});
        }
        packages::writePackage((folder.path() / "big.plix").string(), "Big", entries);
        return true;
    }();
    (void)made;
    return folder;
}

std::string packagePath() {
    return (site().path() / "big.plix").string();
}

void BM_OpenFirst(benchmark::State& state) {
    auto reader = packages::newPackageReader();
    std::string path = packagePath();
    int32_t result = 0;
    for (auto _ : state) {
        packages::clearPackageCache();
        reader->OpenPackage(path, result);
        reader->ClosePackage(result);
    }
}

void BM_OpenCached(benchmark::State& state) {
    auto reader = packages::newPackageReader();
    std::string path = packagePath();
    int32_t result = 0;
    reader->OpenPackage(path, result);
    for (auto _ : state) {
        reader->OpenPackage(path, result);
        reader->ClosePackage(result);
    }
}

zalvo::testing::PluginCopy& plix() {
    static zalvo::testing::PluginCopy copy(ZALVO_BUILD_DIR, "PLIX");
    return copy;
}

void request(benchmark::State& state, const std::string& relative, int16_t wantType) {
    auto host = std::make_shared<QuietHost>();
    platform::Registry::instance().registerClass(
        zalvo::kServicesProgId, zalvo::CLSID_cZalvoPlugin.text(), [host] { return host; });
    auto plugin = plix().create();
    zalvo::Request original;
    original.Resource = "\\big.plix\\" + relative;
    original.ActualPath = packagePath() + "/" + relative;
    original.Source = "127.0.0.1";
    original.siteName = "Main";
    zalvo::Request probe = original;
    probe.passTo(*plugin);
    if (probe.Status != zalvo::kStatusAnswered || probe.ReqType != wantType) {
        state.SkipWithError("PLIX did not answer the request");
        return;
    }
    // The pass, and the reading of a body handed to the host as the host reads it.
    std::vector<uint8_t> buffer(256 * 1024);
    for (auto _ : state) {
        zalvo::Request r = original;
        r.passTo(*plugin);
        if (r.body) {
            for (uint64_t at = 0; at < r.body->size();) {
                at += r.body->readAt(
                    at, buffer.data(),
                    static_cast<size_t>(std::min<uint64_t>(buffer.size(), r.body->size() - at)));
            }
        }
        benchmark::DoNotOptimize(r.tByte.data());
        benchmark::DoNotOptimize(buffer.data());
    }
    state.counters["body bytes"] =
        static_cast<double>(probe.body ? probe.body->size() : probe.tByte.size());
}

void BM_PackagedFile(benchmark::State& state) {
    request(state, entryName(kEntries / 2), zalvo::kReqTypeFile);
}

void BM_Listing(benchmark::State& state) {
    request(state, "", zalvo::kReqTypeHtml);
}

BENCHMARK(BM_OpenFirst)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_OpenCached)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PackagedFile)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Listing)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
