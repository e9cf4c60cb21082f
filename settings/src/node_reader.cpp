// cNodeReader: the scanner that builds the tree from text, the cursor operations that
// read and edit it, and the writer that turns it back into text.

#include "brisel/node_reader.h"

#include <cstring>
#include <limits>

#include "node.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/text.h"

namespace brisel {
namespace {

// Member positions and the writer's depth are 16-bit counters.
constexpr size_t kMaxMembers = std::numeric_limits<int16_t>::max();
constexpr size_t kMaxDepth = std::numeric_limits<int16_t>::max();

char asciiUpper(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

// Whether the upper-case forms of the two texts are equal. While both texts are ASCII
// the bytes are compared directly (ASCII upper-cases to ASCII, only a-z change); at the
// first other byte both go through the one case conversion of the runtime, as some
// non-ASCII letters upper-case to ASCII ones. An ASCII prefix that differs, or one text
// being an ASCII prefix of the other, can never compare equal after conversion.
bool sameName(std::string_view a, std::string_view b) {
    size_t n = a.size() < b.size() ? a.size() : b.size();
    for (size_t i = 0; i < n; ++i) {
        char ca = a[i];
        char cb = b[i];
        if (((static_cast<unsigned char>(ca) | static_cast<unsigned char>(cb)) & 0x80) != 0) {
            return platform::toUpper(a) == platform::toUpper(b);
        }
        if (ca != cb && asciiUpper(ca) != asciiUpper(cb)) {
            return false;
        }
    }
    if (a.size() == b.size()) {
        return true;
    }
    std::string_view rest = a.size() > b.size() ? a.substr(n) : b.substr(n);
    for (char c : rest) {
        if ((static_cast<unsigned char>(c) & 0x80) != 0) {
            return platform::toUpper(a) == platform::toUpper(b);
        }
    }
    return false;
}

// The closing-tag test of a setting: upper-case T2 equals upper-case "/" + T1. Both
// start with the ASCII "/", which upper-cases to itself, so the rest is compared.
bool closesSetting(std::string_view t1, std::string_view t2) {
    return !t2.empty() && t2.front() == '/' && sameName(t1, t2.substr(1));
}

// decodeText in place: "&lt" -> "<", "&gt" -> ">", "&amp" -> "&" (no semicolon,
// case-sensitive). One pass gives the same text as the three replacements in that
// order: each pattern starts with the only "&" it holds, and no replacement makes a new
// match for a later one. Returns the decoded length (never more than the original).
size_t decodeInPlace(char* text, size_t size) {
    char* end = text + size;
    char* amp = static_cast<char*>(std::memchr(text, '&', size));
    if (amp == nullptr) {
        return size;
    }
    char* out = amp;
    const char* p = amp;
    while (p != end) {
        if (*p != '&') {
            *out++ = *p++;
            continue;
        }
        size_t left = static_cast<size_t>(end - p);
        if (left >= 3 && p[1] == 'l' && p[2] == 't') {
            *out++ = '<';
            p += 3;
        } else if (left >= 3 && p[1] == 'g' && p[2] == 't') {
            *out++ = '>';
            p += 3;
        } else if (left >= 4 && p[1] == 'a' && p[2] == 'm' && p[3] == 'p') {
            *out++ = '&';
            p += 4;
        } else {
            *out++ = *p++;
        }
    }
    return static_cast<size_t>(out - text);
}

// How much longer encodeText makes a value.
size_t encodingGrowth(std::string_view text) {
    size_t growth = 0;
    for (char c : text) {
        growth += c == '&' ? 3 : (c == '<' || c == '>') ? 2 : 0;
    }
    return growth;
}

// encodeText: "&" -> "&amp", "<" -> "&lt", ">" -> "&gt" (no semicolon). One pass gives
// the same text as the three replacements in that order, since no replacement yields a
// later target.
char* encodeTo(char* out, std::string_view text) {
    const char* p = text.data();
    const char* end = p + text.size();
    const char* run = p;
    for (; p != end; ++p) {
        const char* entity;
        size_t length;
        switch (*p) {
            case '&':
                entity = "&amp", length = 4;
                break;
            case '<':
                entity = "&lt", length = 3;
                break;
            case '>':
                entity = "&gt", length = 3;
                break;
            default:
                continue;
        }
        std::memcpy(out, run, static_cast<size_t>(p - run));
        out += p - run;
        std::memcpy(out, entity, length);
        out += length;
        run = p + 1;
    }
    std::memcpy(out, run, static_cast<size_t>(end - run));
    return out + (end - run);
}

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

// A tag: the text strictly between "<" and the first ">" at or after it.
struct Tag {
    const char* open = nullptr;   // the "<"; null when there is no further tag
    const char* close = nullptr;  // the ">"
    bool found() const { return open != nullptr; }
    const char* after() const { return close + 1; }
    std::string_view text() const { return {open + 1, static_cast<size_t>(close - open - 1)}; }
};

// getNextTag: the next tag at or after `from`. Tag names are short, so the ">" is looked
// for byte by byte; the text before a "<" may be long, so that search uses memchr.
Tag getNextTag(const char* from, const char* end) {
    Tag tag;
    const char* lt =
        static_cast<const char*>(std::memchr(from, '<', static_cast<size_t>(end - from)));
    if (lt == nullptr) {
        return tag;
    }
    const char* gt = lt + 1;
    while (gt != end && *gt != '>') {
        ++gt;
    }
    if (gt == end) {
        return tag;
    }
    tag.open = lt;
    tag.close = gt;
    return tag;
}

bool isClosingTag(std::string_view tag) {
    return !tag.empty() && tag.front() == '/';
}

// A parse failure and where it happened (the offset of the tag at fault, or the end).
struct ParseFailure {
    platform::Error error;
    size_t offset;
};

// addMembers for the root: reads members from `pos` up to the tag that closes the root.
// Sections still open are held on an explicit stack rather than by recursion, so nesting
// depth is bounded by memory, not by the call stack. A section is appended to its parent
// only once its closing tag was read; on failure the open ones are dropped and the root
// keeps every top-level member completed before.
void addMembers(Tree& tree, char* pos) {
    char* const begin = tree.text.data();
    char* const end = begin + tree.text.size();
    std::vector<cNode*> open;
    auto fail = [&](platform::Error error, size_t offset) {
        for (cNode* section : open) {
            tree.freeSubtree(section);
        }
        throw ParseFailure{std::move(error), offset};
    };
    auto endOfInput = [&](std::string_view openName) {
        fail(platform::endOfFileError("addMembers", openName), tree.text.size());
    };
    // The tag found after T1 is looked up again as the next T1 whenever the scan goes on
    // from just after T1; it is remembered to scan each tag once.
    const char* aheadFrom = nullptr;
    Tag ahead;
    while (true) {
        cNode& parent = open.empty() ? *tree.root : *open.back();
        Tag t1 = aheadFrom == pos ? ahead : getNextTag(pos, end);
        if (!t1.found()) {
            endOfInput(parent.Name.view());
        }
        char* p1 = begin + (t1.after() - begin);
        Tag t2 = getNextTag(p1, end);
        aheadFrom = p1;
        ahead = t2;
        std::string_view name1 = t1.text();
        if (isClosingTag(name1)) {
            // Any closing tag ends the section; its name is not compared.
            pos = p1;
            if (open.empty()) {
                return;
            }
            cNode* done = open.back();
            open.pop_back();
            (open.empty() ? *tree.root : *open.back()).append(done);
            continue;
        }
        if (!t2.found()) {
            endOfInput(name1);
        }
        std::string_view name2 = t2.text();
        if (isClosingTag(name2)) {
            if (!closesSetting(name1, name2)) {
                fail(platform::unclosedTagError("addMembers", name1),
                     static_cast<size_t>(t1.open - begin));
            }
            cNode* setting = tree.newNode();
            setting->Name.borrow(name1.data(), name1.size());
            // The value lies before T2, behind the scan: it is decoded where it stands.
            size_t raw = static_cast<size_t>(t2.open - p1);
            setting->Data.borrow(p1, decodeInPlace(p1, raw));
            parent.append(setting);
            pos = begin + (t2.after() - begin);
            continue;
        }
        cNode* section = tree.newNode();
        section->Name.borrow(name1.data(), name1.size());
        section->isSection = true;
        section->Parent = &parent;
        open.push_back(section);
        pos = p1;
    }
}

// loadXML's steps 1 to 3 into a new tree in `tree` (a tree already there is cleared and
// its storage reused): the first tag names the root. On failure `tree` holds what was
// completed.
void parse(std::string_view text, std::unique_ptr<Tree>& tree) {
    if (tree) {
        tree->clear();
    } else {
        tree = std::make_unique<Tree>();
    }
    tree->text.assign(text);
    char* begin = tree->text.data();
    char* end = begin + tree->text.size();
    tree->root = tree->newNode();
    tree->root->isSection = true;
    Tag first = getNextTag(begin, end);
    char* pos = begin;
    if (first.found()) {
        std::string_view name = first.text();
        tree->root->Name.borrow(name.data(), name.size());
        pos = begin + (first.after() - begin);
    }
    addMembers(*tree, pos);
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
        const cNode& root = *tree->root;
        const std::string_view rootName = root.Name.view();
        // First pass: the exact length, and the depth check. Second pass: the bytes.
        size_t total = 2 * rootName.size() + 7;
        walk(root, [&](const cNode& node, size_t depth, bool closing) {
            size_t name = node.Name.view().size();
            if (node.isSection) {
                total += depth + name + (closing ? 5 : 4);
            } else {
                std::string_view data = node.Data.view();
                total += depth + 2 * name + 7 + data.size() + encodingGrowth(data);
            }
        });
        std::string text;
        text.resize(total);
        char* out = text.data();
        auto put = [&out](std::string_view s) {
            std::memcpy(out, s.data(), s.size());
            out += s.size();
        };
        auto lineStart = [&out](size_t depth) {
            *out++ = '\r';
            *out++ = '\n';
            std::memset(out, '\t', depth);
            out += depth;
        };
        *out++ = '<';
        put(rootName);
        *out++ = '>';
        walk(root, [&](const cNode& node, size_t depth, bool closing) {
            std::string_view name = node.Name.view();
            lineStart(depth);
            *out++ = '<';
            if (node.isSection) {
                if (closing) {
                    *out++ = '/';
                }
                put(name);
                *out++ = '>';
                return;
            }
            put(name);
            *out++ = '>';
            std::string_view data = node.Data.view();
            if (encodingGrowth(data) == 0) {
                put(data);
            } else {
                out = encodeTo(out, data);
            }
            *out++ = '<';
            *out++ = '/';
            put(name);
            *out++ = '>';
        });
        lineStart(0);
        put("</");
        put(rootName);
        *out++ = '>';
        return text;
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

    // writeMembers without recursion: calls visit(node, depth, closing) for each member
    // of `root` in document order, once for a setting and twice (opening, closing) for a
    // section. Members of the root are at depth 1. A section at depth 32767 would need
    // the 16-bit depth 32768 for its members: error 6 (met in makeXML's sizing pass,
    // before any text is built).
    template <class Visit>
    static void walk(const cNode& root, Visit&& visit) {
        std::vector<const cNode*> stack;  // the open sections below the root
        const cNode* m = root.firstMember;
        while (true) {
            if (m == nullptr) {
                if (stack.empty()) {
                    return;
                }
                const cNode* done = stack.back();
                visit(*done, stack.size(), true);
                stack.pop_back();
                m = done->next;
                continue;
            }
            size_t depth = stack.size() + 1;
            if (!m->isSection) {
                visit(*m, depth, false);
                m = m->next;
                continue;
            }
            if (depth >= kMaxDepth) {
                throw platform::Error(platform::err::Overflow, "writeMembers");
            }
            visit(*m, depth, false);
            stack.push_back(m);
            m = m->firstMember;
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
