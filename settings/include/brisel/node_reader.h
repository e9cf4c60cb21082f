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
#include <vector>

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

// Names match ignoring case. Where several members share a name, Index chooses among
// them: -1 (the default), 0 and 1 all choose the first, n the n-th; an Index beyond the
// matches chooses none. The operations on the current section fail with error 91 while
// there is no tree or the cursor is empty; makeXML and saveFile need only a tree.
class INodeReader : public virtual platform::Object {
  public:
    // Moves the cursor into a section of the current one and answers whether it did.
    // Index counts sections only; a missing section is created (and entered) unless
    // bCreateOnNoExist is false. A setting holding only white space, as an empty section
    // reads back, is turned into a section and entered.
    virtual bool enterSection(const std::string& sectName, int16_t Index = -1,
                              bool bCreateOnNoExist = true) = 0;
    // A truth value in the place of Index would be taken as Index 0 or 1 with creation
    // on, never what the caller meant: such a call does not compile.
    template <class B>
    requires std::same_as<B, bool>
    bool enterSection(const std::string& sectName, B Index, bool bCreateOnNoExist = true) = delete;
    // Moves the cursor to the enclosing section. At the root it leaves the cursor empty:
    // everything but goToRoot then fails with 91 until the cursor is set again.
    virtual void exitSection() = 0;
    // Puts the cursor on the root; never fails (without a tree the cursor stays empty).
    virtual void goToRoot() = 0;
    // The names of the current section's sub-sections in order, after an empty element 0.
    // Empty sections read back from a file are settings until entered, so are not listed.
    // Error 6 past 32767 members.
    virtual platform::TextArray listSections() = 0;
    // How many members of the current section have this name, sections and settings
    // together. Error 6 past 32767.
    virtual int16_t getOccurrances(const std::string& nodeName) = 0;
    // The value of the chosen member (sections and settings count) as text. When none is
    // chosen: DefaultVal as it was passed, in its own type (a number stays a number), or
    // error 3 "Setting NAME not found in current section" when no default is passed.
    virtual platform::Variant getSetting(
        const std::string& strName,
        const platform::Variant& DefaultVal = platform::Variant::missing(), int16_t Index = -1) = 0;
    // Stores Data as text ("True"/"False", shortest numbers, general dates) in the chosen
    // member, or appends a new setting when none is chosen, whatever Index was. A value
    // with no text form (Null 94, an array or object 13) fails before anything changes.
    virtual void saveSetting(const std::string& strName, const platform::Variant& Data,
                             int16_t Index = -1) = 0;
    // Removes the chosen member, section or setting, with everything in it; nothing when
    // none matches. Error 6 past 32767 members.
    virtual void deleteSetting(const std::string& strName, int16_t Index = -1) = 0;
    // Empties the current section.
    virtual void removeAllMembers() = 0;
    // Reads and parses the file, creating it (an empty root "Root") when missing. True
    // whenever the file could be read, also when its text does not parse: the tree then
    // holds what was read before the fault (findParseProblem tells what and where).
    // False when the file cannot be created or read.
    virtual bool parseFile(const std::string& strPath) = 0;
    // Writes makeXML to the file, replacing it whole (a failed save leaves the old file).
    // A root with an empty name is replaced first by an empty root "Root", so the old
    // members are not written. File errors are raised with their numbers (53, 70, 76...).
    virtual void saveFile(const std::string& strPath) = 0;
    // Renames the chosen member; nothing when none matches.
    virtual void renameSetting(const std::string& strName, const std::string& strNewName,
                               int16_t Index = -1) = 0;
    // Replaces the tree by an empty root of this name, the cursor on it.
    virtual void startNew(const std::string& rootName = "Root") = 0;
    // Replaces the tree by the one parsed from the text and puts the cursor on its root.
    // A Boolean: false when the text does not parse completely (the tree then holds the
    // members completed before the fault). Never raises.
    virtual platform::Variant loadXML(const std::string& strData) = 0;
    // The text of the whole tree, from the root whatever the cursor: CR LF lines, TAB
    // indentation, "&", "<" and ">" in values written as "&amp", "&lt" and "&gt".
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

// For each member of the root named `name` (ignoring case), in file order: its number among
// the sections of that name, or 0 for one that holds no section (a section written empty, or
// text in its place by a hand edit). enterSection counts such a member after the real
// sections, so entering by these numbers keeps every section in its place: a list read this
// way never has a later item move up into the place of an empty one.
std::vector<int16_t> sectionNumbers(INodeReader& reader, std::string_view name);

}  // namespace brisel
