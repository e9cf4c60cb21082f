// cSettings: sections of named values and named arrays over one cNodeReader. No
// operation raises: a failure goes to the Error event, the reader's cursor goes back to
// the root and the operation returns its empty result.

#include "brisel/settings.h"

#include <limits>
#include <new>

#include "brisel/node_reader.h"
#include "platform/errors.h"
#include "platform/text.h"

namespace brisel {
namespace {

std::string elementKey(int32_t index) {
    return "Element_" + std::to_string(index);
}

class cSettings final : public ISettings {
  public:
    std::shared_ptr<platform::Object> queryInterface(const platform::Guid& iid) override {
        return iid == IID_cSettings ? shared_from_this() : nullptr;
    }

    std::string getXML() override {
        return trap("getXML", std::string(), [&] { return readerOrFail()->makeXML(); });
    }

    void saveSettings(const std::string& strPath) override {
        trap("saveSettings", 0, [&] {
            readerOrFail()->saveFile(strPath);
            return 0;
        });
    }

    bool loadXML(std::string strData) override {
        return trap("loadXML", false, [&] { return readerOrFail()->loadXML(strData).toBool(); });
    }

    bool loadSettings(const std::string& strPath) override {
        return trap("loadSettings", false, [&] {
            reader = newNodeReader();
            return reader->parseFile(strPath);
        });
    }

    void saveSetting(const std::string& strName, const platform::Variant& varValue,
                     const std::string& strSection) override {
        trap("saveSetting", 0, [&] {
            auto& r = readerOrFail();
            r->enterSection(strSection);
            r->saveSetting(strName, platform::Variant(varValue.toText()));
            r->exitSection();
            return 0;
        });
    }

    void deleteSetting(const std::string& strName, const std::string& strSection) override {
        trap("deleteSetting", 0, [&] {
            auto& r = readerOrFail();
            r->enterSection(strSection);
            r->deleteSetting(strName);
            r->exitSection();
            return 0;
        });
    }

    void deleteSection(const std::string& strSection) override {
        trap("deleteSection", 0, [&] {
            auto& r = readerOrFail();
            r->goToRoot();
            r->deleteSetting(strSection);
            return 0;
        });
    }

    void saveSettingArray(const std::string& strKey, const platform::TextArray& strArray) override {
        trap("saveSettingArray", 0, [&] {
            auto& r = readerOrFail();
            r->enterSection(strKey);
            int32_t upper = strArray.upper();
            r->saveSetting("Count", platform::Variant(static_cast<int64_t>(upper)));
            if (strArray.items.empty()) {
                // An array without elements has no index 0.
                throw platform::Error(platform::err::SubscriptOutOfRange, "saveSettingArray");
            }
            for (int32_t i = 0; i <= upper; ++i) {
                r->saveSetting(elementKey(i), platform::Variant(strArray.at(i)));
            }
            r->exitSection();
            return 0;
        });
    }

    platform::TextArray getSettingArray(const std::string& strKey,
                                        const platform::Variant& DefaultVal) override {
        return trap("getSettingArray", platform::TextArray(), [&] {
            auto& r = readerOrFail();
            if (!r->enterSection(strKey, -1, false)) {
                if (!DefaultVal.isMissing()) {
                    return DefaultVal.toTextArray();
                }
                throw platform::Error(platform::err::SettingArrayNotFound, "getSettingArray");
            }
            int32_t upper = r->getSetting("Count", platform::Variant("0")).toInt32();
            if (upper < -1) {
                throw platform::Error(platform::err::SubscriptOutOfRange, "getSettingArray");
            }
            // Indices 0 to upper: the largest 32-bit upper bound leaves no room for the
            // element count.
            if (upper == std::numeric_limits<int32_t>::max()) {
                throw platform::Error(platform::err::Overflow, "getSettingArray");
            }
            platform::TextArray result;
            result.items.resize(static_cast<size_t>(upper + 1));
            for (int32_t i = 0; i <= upper; ++i) {
                result.items[static_cast<size_t>(i)] =
                    r->getSetting(elementKey(i), platform::Variant("")).toText();
            }
            r->exitSection();
            return result;
        });
    }

    platform::Variant getSetting(const std::string& strName, const platform::Variant& DefaultVal,
                                 const std::string& strSection) override {
        return trap("getSetting", platform::Variant(), [&] {
            std::string fallback = DefaultVal.isMissing() ? std::string() : DefaultVal.toText();
            auto& r = readerOrFail();
            r->enterSection(strSection);
            platform::Variant value = r->getSetting(strName, platform::Variant(fallback));
            r->exitSection();
            return platform::Variant(value.toText());
        });
    }

    platform::TextArray listSections(bool bIncludeCommon) override {
        return trap("ListSections", platform::TextArray(), [&] {
            platform::TextArray names = readerOrFail()->listSections();
            platform::TextArray result;
            result.items.emplace_back();
            for (int32_t i = 1; i <= names.upper(); ++i) {
                const std::string& name = names.at(i);
                if (bIncludeCommon || platform::toUpper(name) != "COMMON") {
                    result.items.push_back(name);
                }
            }
            return result;
        });
    }

    int connectEvents(std::shared_ptr<ISettingsEvents> sink) override {
        if (!sink) {
            throw platform::Error(platform::err::InvalidCall, "connectEvents");
        }
        return events.connect(std::move(sink));
    }

    void disconnectEvents(int cookie) override { events.disconnect(cookie); }

  private:
    std::shared_ptr<INodeReader>& readerOrFail() {
        if (!reader) {
            throw platform::Error(platform::err::ObjectNotSet, "cSettings");
        }
        return reader;
    }

    // The frame of every operation: run it; on failure put the cursor back on the root,
    // report through the event and return the empty result. The cursor moves first, so
    // a handler that calls back into this object starts from the root.
    template <class Result, class Body>
    Result trap(const char* source, Result empty, Body&& body) {
        int32_t number;
        std::string description;
        try {
            return body();
        } catch (const platform::Error& e) {
            number = e.number();
            description = e.description();
        } catch (const std::bad_alloc&) {
            number = platform::err::OutOfMemory;
            description = platform::describeError(number);
        } catch (const std::length_error&) {
            number = platform::err::OutOfMemory;
            description = platform::describeError(number);
        } catch (const std::exception& e) {
            number = platform::err::InvalidCall;
            description = e.what();
        }
        if (reader) {
            reader->goToRoot();
        }
        raiseError(number, description, source);
        return empty;
    }

    // Raises the Error event. The number is carried in 16 bits (the library's own numbers
    // all fit); an exception thrown by a handler is ignored.
    void raiseError(int32_t number, const std::string& description, const std::string& source) {
        auto number16 = static_cast<int16_t>(number);
        events.forEach([&](ISettingsEvents& sink) {
            try {
                sink.Error(number16, description, source);
            } catch (...) {
            }
        });
    }

    std::shared_ptr<INodeReader> reader;
    platform::Connections<ISettingsEvents> events;
};

}  // namespace

std::shared_ptr<ISettings> newSettings() {
    return std::make_shared<cSettings>();
}

}  // namespace brisel
