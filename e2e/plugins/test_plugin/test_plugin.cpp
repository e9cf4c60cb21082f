// ZalvoTestPlugin: a plugin the server's end-to-end tests drive through requests under
// \plugin\. It protects \private (clear password) and \hashed (a password hash) on site 1 and maps
// the virtual folder "Virtual" at GoOnline, answers by itself, throws, submits requests and records
// their reply pieces, pauses and resumes the logs, keeps an options "window" open in a nested event
// loop, and notes every call made off the thread that created it (NewReq apart, which runs on the
// server's pool threads) and every time two of its calls ran at once. On request it keeps the
// main thread busy in its own code for a while, so that passes meet it there, or keeps its
// event loop from ever waiting, so that passes have to be let in between its events.

#include <QEventLoop>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "host/izalvo.h"
#include "host/services.h"
#include "platform/errors.h"
#include "platform/registry.h"
#include "platform/text.h"

namespace {

constexpr const char* kProgId = "ZalvoTestPlugin.cCallBack";

struct Piece {
    std::string identifier;
    bool complete = false;
    size_t size = 0;
    std::string header;
    bool insideSubmit = false;
};

class TestPlugin : public zalvo::IZalvo {
    // Marks one call of the plugin's code; a call that starts while another runs is counted.
    class Inside {
      public:
        explicit Inside(TestPlugin& plugin) : plugin_(plugin) {
            if (plugin_.running_.fetch_add(1) != 0) {
                ++plugin_.overlaps_;
            }
        }
        ~Inside() { --plugin_.running_; }
        Inside(const Inside&) = delete;
        Inside& operator=(const Inside&) = delete;

      private:
        TestPlugin& plugin_;
    };

  public:
    TestPlugin()
        : host_(platform::Registry::instance().createAs<zalvo::IZalvoServices>(
              zalvo::kServicesProgId, zalvo::IID_cZalvoPlugin)),
          owner_(std::this_thread::get_id()) {
        calls_.push_back("create");
    }

    std::shared_ptr<platform::Object> queryInterface(const platform::Guid& iid) override {
        return iid == zalvo::IID_IZalvo ? shared_from_this() : nullptr;
    }

    void GoOnline() override {
        Inside inside(*this);
        note("GoOnline");
        host_->ProtectPath(1, "\\private", "alice", "s3cret");
        // "h4shed" as SHA-512 crypt.
        host_->ProtectPath(
            1, "\\hashed", "bob",
            "$6$zalvotest$zgBjSAbSIwinvS6bDWO/i79bwfzD8Fnp.HZljvQ5PBhk6So2Ohb6X3lBZRxy"
            "89tQsOMxFiJo48syUuBO39rHa.");
        std::string logs;
        host_->GetLogFolder(logs);
        host_->AddVirtualFolder(1, "Virtual", logs + "/../vfolder");
    }
    void GoOffline() override {
        Inside inside(*this);
        note("GoOffline");
        host_->UnprotectPath(1, "\\private");
        host_->UnprotectPath(1, "\\hashed");
        host_->RemoveVirtualFolder(1, "Virtual");
    }
    void ShutDown() override {
        Inside inside(*this);
        note("ShutDown");
        busy_.reset();
        std::string logs;
        host_->GetLogFolder(logs);
        std::ofstream out(logs + "/testplugin-calls.txt");
        for (const auto& c : calls_) {
            out << c << "\n";
        }
        out << "offThread " << offThread_ << "\n";
        out << "overlaps " << overlaps_ << "\n";
    }
    // Stands in for a modal window: a nested event loop until \plugin\close-options is
    // requested, or ten seconds at most.
    void ShowOptions() override {
        auto inside = std::make_unique<Inside>(*this);
        note("ShowOptions");
        QEventLoop loop;
        options_ = &loop;
        QTimer::singleShot(10000, &loop, &QEventLoop::quit);
        inside.reset();  // the loop waits: other code may run meanwhile
        loop.exec();
        inside = std::make_unique<Inside>(*this);
        options_ = nullptr;
    }

    void requestReply(std::string& Identifier, bool& bComplete, zalvo::Bytes& Data,
                      std::string& Header) override {
        Inside inside(*this);
        note("requestReply");
        pieces_.push_back({Identifier, bComplete, Data.size(), Header, insideSubmit_});
    }

    void NewReq(std::string& Resource, std::string&, std::string&, std::string& ActualPath,
                int16_t& ReqType, zalvo::Bytes& tByte, int32_t& Status) override {
        Inside inside(*this);
        if (std::this_thread::get_id() != owner_) {
            ++passesOffThread_;
        }
        if (saturating_) {
            ++passesWhileSaturated_;
        }
        std::string upper = platform::toUpper(Resource);
        if (upper == "\\VIRTUAL\\OLD.TXT" || upper == "\\ESCAPE.TXT") {
            // Rewrites the resource, cutting ActualPath by the old resource's length as a
            // rewrite table does, which is only right where ActualPath is the root plus it.
            std::string to =
                upper == "\\ESCAPE.TXT" ? "\\sub\\..\\..\\Zalvo.xml" : "\\Virtual\\v.txt";
            ActualPath = ActualPath.substr(0, ActualPath.size() - Resource.size()) + to;
            Resource = to;
            return;
        }
        if (upper == "\\PRIVATE\\TAKEN\\") {
            // Answers this folder itself, uploads to it included.
            std::string body = "taken by the plugin";
            tByte.assign(body.begin(), body.end());
            ReqType = zalvo::kReqTypeHtml;
            Status = zalvo::kStatusAnswered;
            return;
        }
        const std::string prefix = "\\PLUGIN\\";
        if (upper.rfind(prefix, 0) != 0) {
            return;
        }
        std::string command = upper.substr(prefix.size());
        std::string rest = Resource.substr(prefix.size());
        auto answer = [&](const std::string& body, int16_t type) {
            tByte.assign(body.begin(), body.end());
            ReqType = type;
            Status = zalvo::kStatusAnswered;
        };
        if (command == "PAGE") {
            answer("<html><body>made by the plugin</body></html>", zalvo::kReqTypeHtml);
        } else if (command == "DATA.JSON") {
            answer("{\"from\":\"plugin\"}", zalvo::kReqTypeFile);
        } else if (command == "CLOSE-OPTIONS") {
            answer(options_ ? "closed" : "no options open", zalvo::kReqTypeHtml);
            if (options_) {
                // A pass touches no Qt object itself: the loop ends on its own thread.
                QMetaObject::invokeMethod(options_, &QEventLoop::quit, Qt::QueuedConnection);
            }
        } else if (command.rfind("BUSY\\", 0) == 0) {
            // This many ticks of 1 ms of work each on the main thread, 3 ms apart.
            int ticks = std::stoi(rest.substr(5));
            QMetaObject::invokeMethod(
                &mainThread_, [this, ticks] { keepBusy(ticks, 3); }, Qt::QueuedConnection);
            answer("busy", zalvo::kReqTypeHtml);
        } else if (command.rfind("SATURATE\\", 0) == 0) {
            // This many ticks of 1 ms of work each on the main thread, with no pause between.
            int ticks = std::stoi(rest.substr(9));
            QMetaObject::invokeMethod(
                &mainThread_, [this, ticks] { keepBusy(ticks, 0); }, Qt::QueuedConnection);
            answer("saturating", zalvo::kReqTypeHtml);
        } else if (command == "GONE") {
            Status = zalvo::kStatusNotFound;
        } else if (command == "THROW") {
            throw platform::Error(platform::err::InvalidCall, "NewReq", "thrown on purpose");
        } else if (command == "ELSEWHERE") {
            // Leaves the answer to the server, from another file.
            ActualPath = ActualPath.substr(0, ActualPath.rfind("plugin")) + "sub\\b.txt";
        } else if (command.rfind("SUBMIT\\", 0) == 0) {
            std::string id = "id-" + std::to_string(++submitted_);
            insideSubmit_ = true;
            auto self = std::dynamic_pointer_cast<zalvo::IZalvo>(shared_from_this());
            host_->SubmitRequest(self, "\\" + rest.substr(7), submitSource_,
                                 submitHeaders_ + "User-Agent: submitter", "KVX/1.0", id);
            insideSubmit_ = false;
            answer(id, zalvo::kReqTypeHtml);
        } else if (command.rfind("LOGIN\\", 0) == 0) {
            // Credentials for the next submitted requests ("-" for none).
            std::string value = rest.substr(6);
            submitHeaders_ = value == "-" ? "" : "Authorization: Basic " + value + "\r\n";
            answer("ok", zalvo::kReqTypeHtml);
        } else if (command.rfind("SOURCE\\", 0) == 0) {
            // The source the next submitted requests claim.
            submitSource_ = rest.substr(7);
            answer("ok", zalvo::kReqTypeHtml);
        } else if (command == "REPLIES") {
            std::ostringstream out;
            for (const auto& p : pieces_) {
                out << p.identifier << "|" << (p.complete ? 1 : 0) << "|" << p.size << "|"
                    << (p.insideSubmit ? 1 : 0) << "|"
                    << platform::replaceAll(p.header, "\r\n", "~") << "\n";
            }
            answer(out.str(), zalvo::kReqTypeHtml);
        } else if (command == "PAUSE") {
            host_->BeforeLogCopy1();
            host_->BeforeLogCopy2();
            host_->BeforeLogCopy3();
            answer("paused", zalvo::kReqTypeHtml);
        } else if (command == "RESUME") {
            host_->AfterLogCopy();
            answer("resumed", zalvo::kReqTypeHtml);
        } else if (command.rfind("LOG\\", 0) == 0) {
            std::vector<platform::Variant> arguments{platform::Variant(rest.substr(4))};
            host_->invoke("LogEvent", arguments);
            answer("logged", zalvo::kReqTypeHtml);
        } else if (command == "INFO") {
            platform::TextArray sites;
            host_->GetSiteList(sites);
            std::string info;
            host_->GetSiteInfo(1, info);
            std::string folder;
            host_->GetLogFolder(folder);
            std::string console;
            host_->GetConsoleText("", 0, console);
            std::string name = "My Docs";
            std::string second;
            host_->FormatName(name, second);
            std::ostringstream out;
            out << "sites " << sites.lower << " " << sites.upper() << " [" << sites.at(0) << "] "
                << sites.at(1) << "\ninfo " << info << "\nlogs " << folder << "\nformat " << name
                << "\nconsole " << platform::replaceAll(console, "\r\n", "~") << "\noffThread "
                << offThread_ << "\npassesOffThread " << passesOffThread_ << "\noverlaps "
                << overlaps_ << "\nticks " << ticks_ << "\npassesWhileSaturated "
                << passesWhileSaturated_ << "\n";
            answer(out.str(), zalvo::kReqTypeHtml);
        }
    }

  private:
    // Main thread: `ticks` timer events `interval` ms apart, each busy for 1 ms in the
    // plugin's code. At 0 ms the event loop always has the next one ready.
    void keepBusy(int ticks, int interval) {
        Inside inside(*this);
        busyLeft_ = ticks;
        saturating_ = interval == 0;
        busy_ = std::make_unique<QTimer>();
        busy_->setInterval(interval);
        QObject::connect(busy_.get(), &QTimer::timeout, [this] {
            Inside tick(*this);
            if (std::this_thread::get_id() != owner_) {
                ++offThread_;
            }
            auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(1);
            while (std::chrono::steady_clock::now() < until) {
            }
            ++ticks_;
            if (--busyLeft_ <= 0) {
                busy_->stop();
                saturating_ = false;
            }
        });
        busy_->start();
    }

    void note(const std::string& call) {
        if (std::this_thread::get_id() != owner_) {
            ++offThread_;
        }
        calls_.push_back(call);
    }

    std::shared_ptr<zalvo::IZalvoServices> host_;
    std::thread::id owner_;
    std::vector<std::string> calls_;
    std::vector<Piece> pieces_;
    std::string submitHeaders_;
    std::string submitSource_ = "10.1.2.3";
    int submitted_ = 0;
    int offThread_ = 0;
    std::atomic<int> running_{0};
    std::atomic<int> overlaps_{0};
    int passesOffThread_ = 0;
    QObject mainThread_;  // made on the main thread: the target of queued calls
    std::unique_ptr<QTimer> busy_;
    int busyLeft_ = 0;
    std::atomic<int> ticks_{0};
    std::atomic<bool> saturating_{false};
    std::atomic<int> passesWhileSaturated_{0};
    bool insideSubmit_ = false;
    QEventLoop* options_ = nullptr;
};

}  // namespace

extern "C" const char* zalvoRegisterPlugin() {
    platform::Registry::instance().registerClass(kProgId, "", [] {
        return std::static_pointer_cast<platform::Object>(std::make_shared<TestPlugin>());
    });
    return kProgId;
}
