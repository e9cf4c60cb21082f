// cNodeReader: the cursor operations that read and edit a settings tree. The scanner
// (scanner.cpp) builds the tree from text and the writer (writer.cpp) turns it back.

#include "brisel/node_reader.h"

#include <limits>

#include "node.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "scanner.h"
#include "writer.h"

namespace brisel {
namespace {

// Member positions are 16-bit counters.
constexpr size_t kMaxMembers = std::numeric_limits<int16_t>::max();

// A setting with no members whose Data is empty once every TAB, CR and LF is removed
// and spaces are trimmed, that is, Data of only those four characters: what a section
// written with no members reads back as.
bool isBlankSetting(const cNode& node) {
    if (node.isSection || node.memberCount != 0) {
        return false;
    }
    for (char c : node.Data.view()) {
        if (c != ' ' && c != '\t' && c != '\r' && c != '\n') {
            return false;
        }
    }
    return true;
}

// The member chosen by the Index rule, and the one before it (for unlinking).
struct Chosen {
    cNode* member = nullptr;
    cNode* before = nullptr;
};

// The Index rule: the first matching member at which the count of matches (from 1)
// reaches Index, so -1, 0 and 1 choose the first match; none when Index is beyond the
// matches. The count cannot pass 32767: Index is at most 32767 and the scan stops there.
template <class Match>
Chosen choose(const cNode& node, int16_t Index, Match match) {
    int count = 0;
    cNode* before = nullptr;
    for (cNode* m = node.firstMember; m != nullptr; before = m, m = m->next) {
        if (match(*m) && ++count >= Index) {
            return {m, before};
        }
    }
    return {};
}

class cNodeReader final : public INodeReader {
  public:
    std::shared_ptr<platform::Object> queryInterface(const platform::Guid& iid) override {
        if (iid == IID_cNodeReader || iid == IID_cNodeReader_1 || iid == IID_cNodeReader_2 ||
            iid == IID_cNodeReader_3) {
            return shared_from_this();
        }
        return nullptr;
    }

    bool enterSection(const std::string& sectName, int16_t Index, bool bCreateOnNoExist) override {
        cNode& current = cursor("enterSection");
        while (true) {
            if (cNode* section = chooseSection(current, sectName, Index)) {
                currentNode = section;
                return true;
            }
            // A section written with no members reads back as a blank setting; it counts
            // with its own counter and, once chosen, becomes a section again.
            Chosen blank = choose(current, Index, [&](const cNode& n) {
                return isBlankSetting(n) && sameName(n.Name.view(), sectName);
            });
            if (blank.member == nullptr) {
                break;
            }
            blank.member->isSection = true;
            blank.member->Parent = &current;
            forget(current);
        }
        if (!bCreateOnNoExist) {
            return false;
        }
        cNode* section = tree->newNode();
        section->isSection = true;
        section->Name.assign(sectName);
        section->Parent = &current;
        current.append(section);
        forget(current);
        currentNode = section;
        return true;
    }

    void exitSection() override {
        // At the root this leaves the cursor empty until goToRoot or a new tree.
        currentNode = cursor("exitSection").Parent;
    }

    void goToRoot() override { currentNode = tree ? tree->root : nullptr; }

    platform::TextArray listSections() override {
        cNode& current = cursor("listSections");
        checkMemberCount(current, "listSections");
        platform::TextArray result;
        result.items.emplace_back();
        for (const cNode* m = current.firstMember; m != nullptr; m = m->next) {
            if (m->isSection) {
                result.items.emplace_back(m->Name.view());
            }
        }
        return result;
    }

    int16_t getOccurrances(const std::string& nodeName) override {
        cNode& current = cursor("getOccurrances");
        size_t count = 0;
        for (const cNode* m = current.firstMember; m != nullptr; m = m->next) {
            count += sameName(m->Name.view(), nodeName) ? 1 : 0;
        }
        if (count > kMaxMembers) {
            throw platform::Error(platform::err::Overflow, "getOccurrances");
        }
        return static_cast<int16_t>(count);
    }

    platform::Variant getSetting(const std::string& strName, const platform::Variant& DefaultVal,
                                 int16_t Index) override {
        cNode& current = cursor("getSetting");
        if (cNode* chosen = chooseByName(current, strName, Index).member) {
            return platform::Variant(std::string(chosen->Data.view()));
        }
        if (!DefaultVal.isMissing()) {
            return DefaultVal;
        }
        throw platform::settingNotFoundError("getSetting", strName);
    }

    void saveSetting(const std::string& strName, const platform::Variant& Data,
                     int16_t Index) override {
        // The value is converted before the cursor is looked at: a value with no text
        // form fails with its conversion error even on an empty cursor.
        std::string text = Data.toText();
        cNode& current = cursor("saveSetting");
        if (cNode* chosen = chooseByName(current, strName, Index).member) {
            chosen->Data.assign(text);
            forget(current);
            return;
        }
        cNode* setting = tree->newNode();
        setting->Name.assign(strName);
        setting->Data.assign(text);
        setting->Parent = &current;
        current.append(setting);
        forget(current);
    }

    void deleteSetting(const std::string& strName, int16_t Index) override {
        cNode& current = cursor("deleteSetting");
        checkMemberCount(current, "deleteSetting");
        Chosen chosen = chooseByName(current, strName, Index);
        if (chosen.member != nullptr) {
            tree->removeMember(current, chosen.before, chosen.member);
            forgetAll();
        }
    }

    void removeAllMembers() override {
        cNode& current = cursor("removeAllMembers");
        tree->removeAllMembers(current);
        forgetAll();
    }

    bool parseFile(const std::string& strPath) override {
        try {
            if (!platform::fileExists(strPath)) {
                startNew("Root");
                saveFile(strPath);
            }
            std::string bytes = platform::readFile(strPath);
            loadXML(bytes);
            return true;
        } catch (...) {
            return false;
        }
    }

    void saveFile(const std::string& strPath) override {
        if (!tree) {
            throw platform::Error(platform::err::ObjectNotSet, "saveFile");
        }
        if (tree->root->Name.empty() || !tree->root->isSection) {
            startNew("Root");
        }
        // Written beside the target and renamed over it: a failed save leaves the old
        // file as it was.
        platform::writeFileAtomic(strPath, makeXML());
    }

    void renameSetting(const std::string& strName, const std::string& strNewName,
                       int16_t Index) override {
        cNode& current = cursor("renameSetting");
        if (cNode* chosen = chooseByName(current, strName, Index).member) {
            chosen->Name.assign(strNewName);
            forget(current);
        }
    }

    void startNew(const std::string& rootName) override {
        auto fresh = std::make_unique<Tree>();
        fresh->root = fresh->newNode();
        fresh->root->isSection = true;
        fresh->root->Name.assign(rootName);
        tree = std::move(fresh);
        forgetAll();
        currentNode = tree->root;
    }

    platform::Variant loadXML(const std::string& strData) override {
        // The old tree is replaced whatever the outcome, so its storage is reused.
        currentNode = nullptr;
        forgetAll();
        bool ok = true;
        try {
            parse(strData, tree);
        } catch (...) {
            ok = false;
        }
        if (!tree || tree->root == nullptr) {
            // Only an allocation failure before the root existed gets here.
            startNew("");
        }
        currentNode = tree->root;
        return platform::Variant(ok);
    }

    std::string makeXML() override {
        if (!tree) {
            throw platform::Error(platform::err::ObjectNotSet, "makeXML");
        }
        return writeTree(*tree->root);
    }

    // walkTree's view of the tree.
    const cNode* root() const { return tree ? tree->root : nullptr; }

  private:
    cNode& cursor(const char* source) const {
        if (currentNode == nullptr) {
            throw platform::Error(platform::err::ObjectNotSet, source);
        }
        return *currentNode;
    }

    // Step 1 of enterSection: the section of this name chosen by Index, counting sections
    // only. Reading repeated sections one after the other (Index 1, 2, 3, ...) goes on
    // from the section chosen last instead of counting again from the first member, so
    // reading n of them costs O(n) in all rather than O(n^2).
    cNode* chooseSection(cNode& parent, const std::string& name, int16_t Index) {
        int count = 0;
        cNode* m = parent.firstMember;
        if (Index > 1 && last.parent == &parent && last.count <= Index &&
            sameName(last.name, name)) {
            // The remembered section is still the last.count-th of its name: it is counted
            // again below, and every match before it counts less than Index.
            count = last.count - 1;
            m = last.member;
        }
        for (; m != nullptr; m = m->next) {
            if (m->isSection && sameName(m->Name.view(), name) && ++count >= Index) {
                last.parent = &parent;
                last.name = name;
                last.count = count;
                last.member = m;
                return m;
            }
        }
        return nullptr;
    }

    // Every change to a section's members (added, removed, renamed, turned into a section,
    // a value set) forgets a place remembered in it. Removing members forgets any place,
    // as the removed nodes (a remembered section's parent among them) are reused.
    void forget(const cNode& changed) {
        if (last.parent == &changed) {
            last.parent = nullptr;
        }
    }
    void forgetAll() { last.parent = nullptr; }

    static Chosen chooseByName(const cNode& node, const std::string& name, int16_t Index) {
        return choose(node, Index, [&](const cNode& n) { return sameName(n.Name.view(), name); });
    }

    // Operations that walk the members by a 16-bit position overflow past 32767 members.
    static void checkMemberCount(const cNode& node, const char* source) {
        if (node.memberCount > kMaxMembers) {
            throw platform::Error(platform::err::Overflow, source);
        }
    }

    std::unique_ptr<Tree> tree;
    cNode* currentNode = nullptr;
    // Where chooseSection chose last: the count-th section named `name` in `parent`.
    struct {
        const cNode* parent = nullptr;
        std::string name;
        int count = 0;
        cNode* member = nullptr;
    } last;
};

}  // namespace

std::shared_ptr<INodeReader> newNodeReader() {
    return std::make_shared<cNodeReader>();
}

void walkTree(INodeReader& reader, const std::function<void(const TreeEntry&)>& visit) {
    auto* own = dynamic_cast<cNodeReader*>(&reader);
    if (own == nullptr) {
        throw platform::Error(platform::err::InvalidCall, "walkTree");
    }
    const cNode* root = own->root();
    if (root == nullptr) {
        throw platform::Error(platform::err::ObjectNotSet, "walkTree");
    }
    visit({0, root->isSection, root->Name.view(), root->Data.view()});
    std::vector<const cNode*> stack;
    const cNode* m = root->firstMember;
    while (true) {
        if (m == nullptr) {
            if (stack.empty()) {
                return;
            }
            m = stack.back()->next;
            stack.pop_back();
            continue;
        }
        visit({stack.size() + 1, m->isSection, m->Name.view(), m->Data.view()});
        if (m->firstMember != nullptr) {
            stack.push_back(m);
            m = m->firstMember;
        } else {
            m = m->next;
        }
    }
}

std::vector<int16_t> sectionNumbers(INodeReader& reader, std::string_view name) {
    std::vector<int16_t> numbers;
    int16_t sections = 0;
    walkTree(reader, [&](const TreeEntry& member) {
        if (member.depth == 1 && sameName(member.name, name)) {
            numbers.push_back(member.isSection ? ++sections : int16_t{0});
        }
    });
    return numbers;
}

std::optional<ParseProblem> findParseProblem(std::string_view text) {
    std::unique_ptr<Tree> tree;
    try {
        parse(text, tree);
    } catch (const ParseFailure& failure) {
        return ParseProblem{failure.error, failure.offset};
    }
    return std::nullopt;
}

}  // namespace brisel
