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

// The outgoing event interface. Error is raised inside the failing operation, after the
// reader's cursor is back on the root, so a handler may call the object again; an
// exception out of a handler is ignored.
class ISettingsEvents {
  public:
    virtual ~ISettingsEvents() = default;
    virtual void Error(int16_t intNumber, const std::string& strDesc,
                       const std::string& strSource) = 0;
};

// Sections lie directly under the root; "Common" is the default section. loadSettings
// must come first: before it every operation reports 91. Changes stay in memory until
// saveSettings.
class ISettings : public virtual platform::Object {
  public:
    // The text of the whole tree, as saveSettings writes it.
    virtual std::string getXML() = 0;
    // Writes the file whole (a failed save leaves the old file). A root with an empty
    // name is written as an empty root "Root", without its members.
    virtual void saveSettings(const std::string& strPath) = 0;
    // Replaces the tree by the one parsed from the text; false when it does not parse
    // completely (the tree then holds what was completed before the fault).
    virtual bool loadXML(std::string strData) = 0;
    // Starts from a new, empty reader and reads the file, creating it when missing.
    // True whenever the file could be read, also when its text does not parse.
    virtual bool loadSettings(const std::string& strPath) = 0;
    // Stores the value as text in the section, creating the section and the key as needed.
    virtual void saveSetting(const std::string& strName, const platform::Variant& varValue,
                             const std::string& strSection = "Common") = 0;
    // Removes the key; a missing section is created (empty) on the way.
    virtual void deleteSetting(const std::string& strName,
                               const std::string& strSection = "Common") = 0;
    // Removes the first member of the root with this name, section or setting.
    virtual void deleteSection(const std::string& strSection = "Common") = 0;
    // Stores the array as the section strKey: "Count" holds the upper bound (not the
    // number of elements), "Element_0" ... the elements. Elements of an earlier, longer
    // array stay in the file. An array not starting at index 0 reports 9 after Count is
    // written.
    virtual void saveSettingArray(const std::string& strKey,
                                  const platform::TextArray& strArray) = 0;
    // The array stored by saveSettingArray, indices 0 to Count, missing elements empty.
    // A missing array gives DefaultVal as an array of texts, or without a default an
    // empty array and error 2 "Setting array not found". A Count that is no number (13)
    // or whose elements cannot be held (6, 7) reports its error.
    virtual platform::TextArray getSettingArray(
        const std::string& strKey,
        const platform::Variant& DefaultVal = platform::Variant::missing()) = 0;
    // The stored value as text, or DefaultVal converted to text (the empty text without
    // one). A missing section is created (empty) by the read.
    virtual platform::Variant getSetting(
        const std::string& strName,
        const platform::Variant& DefaultVal = platform::Variant::missing(),
        const std::string& strSection = "Common") = 0;
    // The names of the root's sections after an empty element 0, without any spelling of
    // "Common" unless bIncludeCommon.
    virtual platform::TextArray listSections(bool bIncludeCommon = false) = 0;

    // Connects a sink for the Error event; returns the cookie for disconnectEvents. A
    // null sink is refused with error 5 (raised: this is no settings operation).
    virtual int connectEvents(std::shared_ptr<ISettingsEvents> sink) = 0;
    virtual void disconnectEvents(int cookie) = 0;
};

std::shared_ptr<ISettings> newSettings();

}  // namespace brisel
