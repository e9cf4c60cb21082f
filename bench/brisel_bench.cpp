// Parsing and writing a settings file of about 5 MB (20,000 sections of five keys,
// values with some "&", "<", ">") with Brisel and with pugixml in the same run. Each
// side parses the text it writes itself, holding the same tree. "Parse" reloads into
// the same object, "ParseNew" makes a new object for each parse. At the end the
// throughput of each and the ratios Brisel / pugixml are printed.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <pugixml.hpp>
#include <string>

#include "brisel/node_reader.h"

namespace {

constexpr int kSections = 20000;
constexpr const char* kKeys[] = {"Name", "Path", "Port", "LastHit", "Note"};

std::string value(int section, int key) {
    switch (key) {
        case 0:
            return "Shared folder number " + std::to_string(section);
        case 1:
            return "/home/user/media/archive/folder-" + std::to_string(section * 7919 % 100000);
        case 2:
            return std::to_string(8000 + section % 1000);
        case 3:
            return "2024-05-" + std::to_string(10 + section % 19) + " 12:34:56";
        default:
            return section % 4 == 0 ? "a < b & c > d, \"quoted\" text"
                                    : "plain text with no special characters";
    }
}

struct Texts {
    std::string brisel;
    std::string pugi;
    std::shared_ptr<brisel::INodeReader> briselTree;
    pugi::xml_document pugiTree;

    Texts() {
        // The Brisel text is laid out here and loaded; writing the loaded tree must give
        // it back unchanged.
        brisel = "<Root>";
        pugi::xml_node root = pugiTree.append_child("Root");
        for (int s = 0; s < kSections; ++s) {
            std::string name = "Section" + std::to_string(s);
            brisel += "\r\n\t<" + name + ">";
            pugi::xml_node section = root.append_child(name.c_str());
            for (int k = 0; k < 5; ++k) {
                std::string v = value(s, k);
                brisel +=
                    "\r\n\t\t<" + std::string(kKeys[k]) + ">" + encoded(v) + "</" + kKeys[k] + ">";
                section.append_child(kKeys[k]).text().set(v.c_str());
            }
            brisel += "\r\n\t</" + name + ">";
        }
        brisel += "\r\n</Root>";
        briselTree = brisel::newNodeReader();
        if (!briselTree->loadXML(brisel).toBool() || briselTree->makeXML() != brisel) {
            std::fprintf(stderr, "the generated settings text does not round-trip\n");
            std::abort();
        }
        pugi = pugiText(pugiTree);
    }

    static std::string encoded(const std::string& v) {
        std::string out;
        for (char c : v) {
            out += c == '&' ? "&amp" : c == '<' ? "&lt" : c == '>' ? "&gt" : std::string(1, c);
        }
        return out;
    }

    static std::string pugiText(const pugi::xml_document& doc) {
        struct Writer : pugi::xml_writer {
            std::string out;
            void write(const void* data, size_t size) override {
                out.append(static_cast<const char*>(data), size);
            }
        } writer;
        doc.save(writer, "\t", pugi::format_default | pugi::format_no_declaration);
        return std::move(writer.out);
    }
};

Texts& texts() {
    static Texts t;
    return t;
}

void BriselParse(benchmark::State& state) {
    const std::string& text = texts().brisel;
    auto reader = brisel::newNodeReader();
    for (auto _ : state) {
        benchmark::DoNotOptimize(reader->loadXML(text));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void PugiParse(benchmark::State& state) {
    const std::string& text = texts().pugi;
    // Each side reloads into the same object, as a program reloading its settings does.
    pugi::xml_document doc;
    for (auto _ : state) {
        benchmark::DoNotOptimize(doc.load_buffer(text.data(), text.size()));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

// The same with a new object for every parse, as a program's first load.
void BriselParseNew(benchmark::State& state) {
    const std::string& text = texts().brisel;
    for (auto _ : state) {
        auto reader = brisel::newNodeReader();
        benchmark::DoNotOptimize(reader->loadXML(text));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void PugiParseNew(benchmark::State& state) {
    const std::string& text = texts().pugi;
    for (auto _ : state) {
        pugi::xml_document doc;
        benchmark::DoNotOptimize(doc.load_buffer(text.data(), text.size()));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BriselWrite(benchmark::State& state) {
    auto& reader = *texts().briselTree;
    size_t size = 0;
    for (auto _ : state) {
        std::string out = reader.makeXML();
        size = out.size();
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
}

void PugiWrite(benchmark::State& state) {
    const auto& doc = texts().pugiTree;
    size_t size = 0;
    for (auto _ : state) {
        std::string out = Texts::pugiText(doc);
        size = out.size();
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
}

BENCHMARK(BriselParse)->Unit(benchmark::kMillisecond);
BENCHMARK(PugiParse)->Unit(benchmark::kMillisecond);
BENCHMARK(BriselParseNew)->Unit(benchmark::kMillisecond);
BENCHMARK(PugiParseNew)->Unit(benchmark::kMillisecond);
BENCHMARK(BriselWrite)->Unit(benchmark::kMillisecond);
BENCHMARK(PugiWrite)->Unit(benchmark::kMillisecond);

// The console report, and each benchmark's bytes per second kept for the summary.
class Recorder : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const auto& run : runs) {
            auto it = run.counters.find("bytes_per_second");
            // One figure per benchmark: the run itself, or the mean of its repetitions.
            bool mean = run.run_type == Run::RT_Aggregate && run.aggregate_name == "mean";
            if ((run.run_type == Run::RT_Iteration || mean) && it != run.counters.end()) {
                rates[run.run_name.function_name] = it->second.value;
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> rates;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    std::printf("settings text: Brisel %.2f MB, pugixml %.2f MB\n", texts().brisel.size() / 1e6,
                texts().pugi.size() / 1e6);
    Recorder recorder;
    benchmark::RunSpecifiedBenchmarks(&recorder);
    auto mbps = [&](const char* name) { return recorder.rates[name] / 1e6; };
    std::printf("\n%-9s %14s %14s %10s\n", "", "Brisel MB/s", "pugixml MB/s", "ratio");
    for (const char* what : {"Parse", "ParseNew", "Write"}) {
        double b = mbps((std::string("Brisel") + what).c_str());
        double p = mbps((std::string("Pugi") + what).c_str());
        std::printf("%-9s %14.1f %14.1f %10.2f\n", what, b, p, p > 0 ? b / p : 0.0);
    }
    benchmark::Shutdown();
    return 0;
}
