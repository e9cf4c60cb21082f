#pragma once
// cNodeReader: a settings file as a tree of sections and settings, with a cursor on one
// section. The interface's virtual functions stand in slot order.

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/component.h"
#include "platform/errors.h"
#include "platform/variant.h"

namespace brisel {

inline constexpr platform::Guid CLSID_cNodeReader{"{CCD0A8EA-971C-4CD1-B051-87F36C388834}"};
// The interface and the three earlier identifiers it also answers to.
inline constexpr platform::Guid IID_cNodeReader{"{1519F3A9-DAC2-46C9-B5E9-34B1C8F2F515}"};
inline constexpr platform::Guid IID_cNodeReader_1{"{7CE2DADD-B3BF-472F-AFD4-002F744B1D13}"};
inline constexpr platform::Guid IID_cNodeReader_2{"{8FC71239-09F2-4F44-9384-66B10C6A916E}"};
inline constexpr platform::Guid IID_cNodeReader_3{"{C773A36F-4EEF-4758-BCFB-28DA3050A8AB}"};

class INodeReader : public virtual platform::Object {
  public:
    virtual bool enterSection(const std::string& sectName, int16_t Index = -1,
                              bool bCreateOnNoExist = true) = 0;
    // A truth value in the place of Index would be taken as Index 0 or 1 with creation
    // on, never what the caller meant: such a call does not compile.
    template <class B>
    requires std::same_as<B, bool>
    bool enterSection(const std::string& sectName, B Index, bool bCreateOnNoExist = true) = delete;
    virtual void exitSection() = 0;
    virtual void goToRoot() = 0;
    virtual platform::TextArray listSections() = 0;
    virtual int16_t getOccurrances(const std::string& nodeName) = 0;
    virtual platform::Variant getSetting(
        const std::string& strName,
        const platform::Variant& DefaultVal = platform::Variant::missing(), int16_t Index = -1) = 0;
    virtual void saveSetting(const std::string& strName, const platform::Variant& Data,
                             int16_t Index = -1) = 0;
    virtual void deleteSetting(const std::string& strName, int16_t Index = -1) = 0;
    virtual void removeAllMembers() = 0;
    virtual bool parseFile(const std::string& strPath) = 0;
    virtual void saveFile(const std::string& strPath) = 0;
    virtual void renameSetting(const std::string& strName, const std::string& strNewName,
                               int16_t Index = -1) = 0;
    virtual void startNew(const std::string& rootName = "Root") = 0;
    virtual platform::Variant loadXML(const std::string& strData) = 0;
    virtual std::string makeXML() = 0;
};

// A new cNodeReader (the same as creating CLSID_cNodeReader through the registry).
std::shared_ptr<INodeReader> newNodeReader();

// Why a text does not load completely: the error loadXML met (number 1, source
// "addMembers") and the byte offset of the tag at fault, or the text's length when the
// text ended with a section still open.
struct ParseProblem {
    platform::Error error;
    size_t offset;
};

// Parses `text` as loadXML does; no value when it loads completely.
std::optional<ParseProblem> findParseProblem(std::string_view text);

// One node of the tree as walkTree meets it. The views are valid during the call only.
struct TreeEntry {
    size_t depth;  // 0 for the root, 1 for its members, ...
    bool isSection;
    std::string_view name;
    std::string_view data;  // a setting's value (decoded); a section's Data
};

// Calls `visit` for the root and then for every member below it in document order.
// Error 91 when the reader has no tree; error 5 for a reader this library did not make.
void walkTree(INodeReader& reader, const std::function<void(const TreeEntry&)>& visit);

}  // namespace brisel
