// The cost of one NewReq of Morvit for tables of 10, 100 and 1,000 entries: a request that
// matches no entry (the whole table is scanned) and one that matches the last entry (the
// whole table is scanned, then the rewrite is made and logged).
//
// The plugin is a scratch copy of the built Morvit.so, loaded as the server loads it; the
// services object discards the log lines so that only the plugin's own work is measured.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <string>

#include "host/request.h"
#include "host/testing/plugin_copy.h"
#include "host/testing/test_host.h"
#include "platform/files.h"
#include "platform/registry.h"

namespace {

class QuietHost : public zalvo::testing::TestHost {
  public:
    void LogEvent(const std::string&, bool) override {}
};

zalvo::testing::PluginCopy& morvit() {
    static zalvo::testing::PluginCopy copy(ZALVO_BUILD_DIR, "Morvit");
    return copy;
}

std::string fromText(int k) {
    char text[32];
    std::snprintf(text, sizeof text, "\\docs\\page%04d.htm", k);
    return text;
}

// A plugin whose table holds `entries` entries \docs\page0001.htm .. -> \new\pageNNNN.htm.
std::shared_ptr<zalvo::IZalvo> pluginWithTable(int entries) {
    auto host = std::make_shared<QuietHost>();
    platform::Registry::instance().registerClass(
        zalvo::kServicesProgId, zalvo::CLSID_cZalvoPlugin.text(), [host] { return host; });
    std::string xml = "<Morvit>";
    for (int k = 1; k <= entries; ++k) {
        xml += "\r\n\t<Entry>\r\n\t\t<From>" + fromText(k) + "</From>\r\n\t\t<To>\\new" +
               fromText(k).substr(5) + "</To>\r\n\t</Entry>";
    }
    xml += "\r\n</Morvit>";
    platform::writeFileAtomic(platform::joinPath(morvit().folder(), "Morvit.xml"), xml);
    return morvit().create();
}

void run(benchmark::State& state, const std::string& resource, bool hit) {
    auto plugin = pluginWithTable(static_cast<int>(state.range(0)));
    zalvo::Request original;
    original.Resource = resource;
    original.ActualPath = "/home/user/site" + resource;
    original.Source = "127.0.0.1";
    original.siteName = "Main";
    // A table that failed to load would make every request a cheap miss.
    zalvo::Request probe = original;
    probe.passTo(*plugin);
    if ((probe.Resource != original.Resource) != hit) {
        state.SkipWithError("the table did not load as expected");
        return;
    }
    for (auto _ : state) {
        zalvo::Request r = original;
        r.passTo(*plugin);
        benchmark::DoNotOptimize(r.ActualPath.data());
    }
}

void BM_NewReqMiss(benchmark::State& state) {
    run(state, "\\docs\\other.htm", false);
}

void BM_NewReqHitLast(benchmark::State& state) {
    // Upper case, so the comparison really folds case.
    std::string last = fromText(static_cast<int>(state.range(0)));
    for (auto& c : last) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    run(state, last, true);
}

BENCHMARK(BM_NewReqMiss)->Arg(10)->Arg(100)->Arg(1000);
BENCHMARK(BM_NewReqHitLast)->Arg(10)->Arg(100)->Arg(1000);

}  // namespace

BENCHMARK_MAIN();
