#pragma once
// cSettings: a settings file seen as named sections of named text values and named arrays
// of texts. It never raises: every failure goes to the Error event, and the operation
// returns its empty result.

#include <cstdint>
#include <memory>
#include <string>

#include "platform/component.h"
#include "platform/variant.h"

namespace brisel {

inline constexpr platform::Guid CLSID_cSettings{"{C85C03F6-5169-4794-9ED0-31C2D86700D0}"};
inline constexpr platform::Guid IID_cSettings{"{F650121E-8E3A-4BC3-BB43-E94517A2BEC5}"};
inline constexpr platform::Guid IID_cSettingsEvents{"{CB8C9C5B-EE13-4F01-AAF2-C3A28782486C}"};

// The outgoing event interface.
class ISettingsEvents {
  public:
    virtual ~ISettingsEvents() = default;
    virtual void Error(int16_t intNumber, const std::string& strDesc,
                       const std::string& strSource) = 0;
};

class ISettings : public virtual platform::Object {
  public:
    virtual std::string getXML() = 0;
    virtual void saveSettings(const std::string& strPath) = 0;
    virtual bool loadXML(std::string strData) = 0;
    virtual bool loadSettings(const std::string& strPath) = 0;
    virtual void saveSetting(const std::string& strName, const platform::Variant& varValue,
                             const std::string& strSection = "Common") = 0;
    virtual void deleteSetting(const std::string& strName,
                               const std::string& strSection = "Common") = 0;
    virtual void deleteSection(const std::string& strSection = "Common") = 0;
    virtual void saveSettingArray(const std::string& strKey,
                                  const platform::TextArray& strArray) = 0;
    virtual platform::TextArray getSettingArray(
        const std::string& strKey,
        const platform::Variant& DefaultVal = platform::Variant::missing()) = 0;
    virtual platform::Variant getSetting(
        const std::string& strName,
        const platform::Variant& DefaultVal = platform::Variant::missing(),
        const std::string& strSection = "Common") = 0;
    virtual platform::TextArray listSections(bool bIncludeCommon = false) = 0;

    // Connects a sink for the Error event; returns the cookie for disconnectEvents.
    virtual int connectEvents(std::shared_ptr<ISettingsEvents> sink) = 0;
    virtual void disconnectEvents(int cookie) = 0;
};

std::shared_ptr<ISettings> newSettings();

}  // namespace brisel
