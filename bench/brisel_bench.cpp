// Brisel against pugixml in the same run, on the work the plugins do and on a large file.
//
// Plugin-size file (a rewrite table of 100 "Entry" sections, 1,000 for the read, to show
// how it grows):
//   LoadFile  a new object parses the file from disk, as a plugin's start does;
//   Read      every entry's From and To into two tables of texts, the way a plugin's load
//             reads them (by Index for Brisel, walking the children for pugixml);
//   Write     the text of the loaded tree;
//   Save      the durable save: the text, written beside the file, flushed to disk and
//             renamed over it (pugixml's text goes through the same atomic write).
// Large file (about 5 MB: 20,000 sections of five keys, values with some "&", "<", ">"),
// each side parsing the text it writes itself: Parse reloads into the same object,
// ParseNew makes a new object for each parse, Write makes the text.
//
// Both sides run under one allocation regime: the allocator keeps freed memory in the
// process (no trimming, no mmap for large blocks), so neither side pays for returning
// pages to the system and faulting them in again, whichever way it manages its nodes.
// Each case runs in repetitions, the two sides interleaved at random; the summary gives
// the medians and the ratio pugixml time / Brisel time (above 1: Brisel is faster).

#include <benchmark/benchmark.h>
#include <malloc.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <pugixml.hpp>
#include <string>
#include <vector>

#include "brisel/node_reader.h"
#include "platform/files.h"

namespace {

// ---- the plugin-size file ----

std::string entryFrom(int k) {
    return "\\docs\\archive\\page" + std::to_string(k) + ".htm";
}
std::string entryTo(int k) {
    return "\\docs\\current\\page" + std::to_string(k) + ".htm";
}

// A rewrite table of `entries` entries as the plugin saves it, in a file of its own.
struct Table {
    std::string folder;
    std::string file;
    std::string text;

    explicit Table(int entries) {
        folder = (std::filesystem::temp_directory_path() /
                  ("brisel-bench-" + std::to_string(::getpid()) + "-" + std::to_string(entries)))
                     .string();
        std::filesystem::create_directories(folder);
        file = folder + "/Morvit.xml";
        auto reader = brisel::newNodeReader();
        reader->startNew("Morvit");
        for (int k = 1; k <= entries; ++k) {
            reader->enterSection("Entry", static_cast<int16_t>(k), true);
            reader->saveSetting("From", entryFrom(k));
            reader->saveSetting("To", entryTo(k));
            reader->exitSection();
        }
        reader->saveFile(file);
        text = reader->makeXML();
        // Plain values: the same text is XML to pugixml, holding the same tree.
        pugi::xml_document doc;
        size_t seen = 0;
        if (doc.load_file(file.c_str())) {
            for (pugi::xml_node e : doc.document_element().children("Entry")) {
                seen += std::string(e.child("To").text().get()) == entryTo(int(seen) + 1) ? 1 : 0;
            }
        }
        if (seen != static_cast<size_t>(entries)) {
            std::fprintf(stderr, "the rewrite table does not read the same in pugixml\n");
            std::abort();
        }
    }
    ~Table() {
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }
};

Table& table(int entries) {
    static std::map<int, std::unique_ptr<Table>> tables;
    auto& t = tables[entries];
    if (!t) {
        t = std::make_unique<Table>(entries);
    }
    return *t;
}

std::string pugiText(const pugi::xml_document& doc) {
    struct Writer : pugi::xml_writer {
        std::string out;
        void write(const void* data, size_t size) override {
            out.append(static_cast<const char*>(data), size);
        }
    } writer;
    doc.save(writer, "\t", pugi::format_default | pugi::format_no_declaration);
    return std::move(writer.out);
}

void Brisel_LoadFile(benchmark::State& state) {
    const std::string& file = table(static_cast<int>(state.range(0))).file;
    for (auto _ : state) {
        auto reader = brisel::newNodeReader();
        benchmark::DoNotOptimize(reader->parseFile(file));
    }
}

void Pugi_LoadFile(benchmark::State& state) {
    const std::string& file = table(static_cast<int>(state.range(0))).file;
    for (auto _ : state) {
        pugi::xml_document doc;
        benchmark::DoNotOptimize(doc.load_file(file.c_str()));
    }
}

void Brisel_Read(benchmark::State& state) {
    auto reader = brisel::newNodeReader();
    reader->loadXML(table(static_cast<int>(state.range(0))).text);
    std::vector<std::string> from;
    std::vector<std::string> to;
    for (auto _ : state) {
        const int16_t n = reader->getOccurrances("Entry");
        from.assign(static_cast<size_t>(n) + 1, std::string());
        to.assign(static_cast<size_t>(n) + 1, std::string());
        for (int16_t k = 1; k <= n; ++k) {
            reader->enterSection("Entry", k, true);
            from[static_cast<size_t>(k)] = reader->getSetting("From").toText();
            to[static_cast<size_t>(k)] = reader->getSetting("To").toText();
            reader->exitSection();
        }
        benchmark::DoNotOptimize(to.back().data());
    }
}

void Pugi_Read(benchmark::State& state) {
    pugi::xml_document doc;
    const std::string& text = table(static_cast<int>(state.range(0))).text;
    doc.load_buffer(text.data(), text.size());
    std::vector<std::string> from;
    std::vector<std::string> to;
    for (auto _ : state) {
        pugi::xml_node root = doc.document_element();
        size_t n = 0;
        for (pugi::xml_node e : root.children("Entry")) {
            benchmark::DoNotOptimize(e);
            ++n;
        }
        from.assign(n + 1, std::string());
        to.assign(n + 1, std::string());
        size_t k = 1;
        for (pugi::xml_node e : root.children("Entry")) {
            from[k] = e.child("From").text().get();
            to[k] = e.child("To").text().get();
            ++k;
        }
        benchmark::DoNotOptimize(to.back().data());
    }
}

void Brisel_Write(benchmark::State& state) {
    auto reader = brisel::newNodeReader();
    reader->loadXML(table(static_cast<int>(state.range(0))).text);
    for (auto _ : state) {
        std::string out = reader->makeXML();
        benchmark::DoNotOptimize(out.data());
    }
}

void Pugi_Write(benchmark::State& state) {
    pugi::xml_document doc;
    const std::string& text = table(static_cast<int>(state.range(0))).text;
    doc.load_buffer(text.data(), text.size());
    for (auto _ : state) {
        std::string out = pugiText(doc);
        benchmark::DoNotOptimize(out.data());
    }
}

void Brisel_Save(benchmark::State& state) {
    const Table& t = table(static_cast<int>(state.range(0)));
    auto reader = brisel::newNodeReader();
    reader->loadXML(t.text);
    const std::string file = t.folder + "/brisel-save.xml";
    for (auto _ : state) {
        reader->saveFile(file);
    }
}

void Pugi_Save(benchmark::State& state) {
    const Table& t = table(static_cast<int>(state.range(0)));
    pugi::xml_document doc;
    doc.load_buffer(t.text.data(), t.text.size());
    const std::string file = t.folder + "/pugi-save.xml";
    for (auto _ : state) {
        platform::writeFileAtomic(file, pugiText(doc));
    }
}

// ---- the large file ----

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
};

Texts& texts() {
    static Texts t;
    return t;
}

void Brisel_Parse(benchmark::State& state) {
    const std::string& text = texts().brisel;
    auto reader = brisel::newNodeReader();
    for (auto _ : state) {
        benchmark::DoNotOptimize(reader->loadXML(text));
    }
}

void Pugi_Parse(benchmark::State& state) {
    const std::string& text = texts().pugi;
    pugi::xml_document doc;
    for (auto _ : state) {
        benchmark::DoNotOptimize(doc.load_buffer(text.data(), text.size()));
    }
}

void Brisel_ParseNew(benchmark::State& state) {
    const std::string& text = texts().brisel;
    for (auto _ : state) {
        auto reader = brisel::newNodeReader();
        benchmark::DoNotOptimize(reader->loadXML(text));
    }
}

void Pugi_ParseNew(benchmark::State& state) {
    const std::string& text = texts().pugi;
    for (auto _ : state) {
        pugi::xml_document doc;
        benchmark::DoNotOptimize(doc.load_buffer(text.data(), text.size()));
    }
}

void Brisel_WriteLarge(benchmark::State& state) {
    auto& reader = *texts().briselTree;
    for (auto _ : state) {
        std::string out = reader.makeXML();
        benchmark::DoNotOptimize(out.data());
    }
}

void Pugi_WriteLarge(benchmark::State& state) {
    const auto& doc = texts().pugiTree;
    for (auto _ : state) {
        std::string out = pugiText(doc);
        benchmark::DoNotOptimize(out.data());
    }
}

BENCHMARK(Brisel_LoadFile)->Arg(100)->Unit(benchmark::kMicrosecond);
BENCHMARK(Pugi_LoadFile)->Arg(100)->Unit(benchmark::kMicrosecond);
BENCHMARK(Brisel_Read)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond);
BENCHMARK(Pugi_Read)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond);
BENCHMARK(Brisel_Write)->Arg(100)->Unit(benchmark::kMicrosecond);
BENCHMARK(Pugi_Write)->Arg(100)->Unit(benchmark::kMicrosecond);
BENCHMARK(Brisel_Save)->Arg(100)->Unit(benchmark::kMicrosecond);
BENCHMARK(Pugi_Save)->Arg(100)->Unit(benchmark::kMicrosecond);
BENCHMARK(Brisel_Parse)->Unit(benchmark::kMillisecond);
BENCHMARK(Pugi_Parse)->Unit(benchmark::kMillisecond);
BENCHMARK(Brisel_ParseNew)->Unit(benchmark::kMillisecond);
BENCHMARK(Pugi_ParseNew)->Unit(benchmark::kMillisecond);
BENCHMARK(Brisel_WriteLarge)->Unit(benchmark::kMillisecond);
BENCHMARK(Pugi_WriteLarge)->Unit(benchmark::kMillisecond);

// The console report, and the median real time of each case (in nanoseconds) kept for
// the summary, keyed by the case without its side: "Read/100".
class Recorder : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const auto& run : runs) {
            if (run.run_type != Run::RT_Aggregate || run.aggregate_name != "median") {
                continue;
            }
            std::string name = run.run_name.function_name;
            auto underscore = name.find('_');
            std::string side = name.substr(0, underscore);
            std::string what = name.substr(underscore + 1);
            if (!run.run_name.args.empty()) {
                what += "/" + run.run_name.args;
            }
            double ns =
                run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit) * 1e9;
            medians[what][side] = ns;
        }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, std::map<std::string, double>> medians;
};

}  // namespace

int main(int argc, char** argv) {
    // One allocation regime for both sides: freed memory stays in the process.
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    // Repetitions, interleaved at random, unless the command line says otherwise.
    std::vector<char*> args(argv, argv + argc);
    std::string repetitions = "--benchmark_repetitions=9";
    std::string interleave = "--benchmark_enable_random_interleaving=true";
    std::string aggregates = "--benchmark_report_aggregates_only=true";
    bool given = false;
    for (int i = 1; i < argc; ++i) {
        given = given || std::string(argv[i]).rfind("--benchmark_repetitions", 0) == 0;
    }
    if (!given) {
        args.insert(args.begin() + 1, {repetitions.data(), interleave.data(), aggregates.data()});
    }
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    std::printf("large text: Brisel %.2f MB, pugixml %.2f MB; rewrite table of 100: %zu bytes\n",
                texts().brisel.size() / 1e6, texts().pugi.size() / 1e6, table(100).text.size());
    Recorder recorder;
    benchmark::RunSpecifiedBenchmarks(&recorder);
    std::printf("\nmedians; ratio = pugixml time / Brisel time (above 1: Brisel is faster)\n");
    std::printf("%-14s %14s %14s %8s\n", "case", "Brisel", "pugixml", "ratio");
    for (const auto& [what, sides] : recorder.medians) {
        auto b = sides.find("Brisel");
        auto p = sides.find("Pugi");
        if (b == sides.end() || p == sides.end()) {
            continue;
        }
        auto shown = [](double ns) {
            char text[32];
            if (ns >= 1e6) {
                std::snprintf(text, sizeof text, "%.2f ms", ns / 1e6);
            } else {
                std::snprintf(text, sizeof text, "%.2f us", ns / 1e3);
            }
            return std::string(text);
        };
        std::printf("%-14s %14s %14s %8.2f\n", what.c_str(), shown(b->second).c_str(),
                    shown(p->second).c_str(), p->second / b->second);
    }
    benchmark::Shutdown();
    return 0;
}
