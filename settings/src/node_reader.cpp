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

constexpr size_t kNone = static_cast<size_t>(-1);
// Member positions and the writer's depth are 16-bit counters.
constexpr size_t kMaxMembers = std::numeric_limits<int16_t>::max();
constexpr size_t kMaxDepth = std::numeric_limits<int16_t>::max();

bool isAscii(std::string_view s) {
    for (char c : s) {
        if (static_cast<unsigned char>(c) >= 0x80) {
            return false;
        }
    }
    return true;
}

char asciiUpper(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

// Whether the upper-case forms of the two texts are equal. ASCII texts are compared
// directly (their upper-case forms are ASCII and only a-z change); any other text goes
// through the one case conversion of the runtime, as some non-ASCII letters upper-case
// to ASCII ones.
bool sameName(std::string_view a, std::string_view b) {
    if (isAscii(a) && isAscii(b)) {
        if (a.size() != b.size()) {
            return false;
        }
        for (size_t i = 0; i < a.size(); ++i) {
            if (asciiUpper(a[i]) != asciiUpper(b[i])) {
                return false;
            }
        }
        return true;
    }
    return platform::toUpper(a) == platform::toUpper(b);
}

// The closing-tag test of a setting: upper-case T2 equals upper-case "/" + T1.
bool closesSetting(std::string_view t1, std::string_view t2) {
    if (isAscii(t1) && isAscii(t2)) {
        return t2.size() == t1.size() + 1 && t2[0] == '/' && sameName(t1, t2.substr(1));
    }
    return platform::toUpper(t2) == platform::toUpper("/" + std::string(t1));
}

// "&lt" -> "<", "&gt" -> ">", "&amp" -> "&" (no semicolon, case-sensitive). One pass
// gives the same text as the three replacements in that order: each pattern starts
// with the only "&" it holds, and no replacement makes a new match for a later one.
void decodeInto(std::string& out, std::string_view text) {
    const char* p = text.data();
    const char* end = p + text.size();
    const char* amp = static_cast<const char*>(std::memchr(p, '&', text.size()));
    if (amp == nullptr) {
        out.assign(p, text.size());
        return;
    }
    out.clear();
    out.reserve(text.size());
    while (amp != nullptr) {
        out.append(p, static_cast<size_t>(amp - p));
        size_t left = static_cast<size_t>(end - amp);
        if (left >= 3 && amp[1] == 'l' && amp[2] == 't') {
            out += '<';
            p = amp + 3;
        } else if (left >= 3 && amp[1] == 'g' && amp[2] == 't') {
            out += '>';
            p = amp + 3;
        } else if (left >= 4 && amp[1] == 'a' && amp[2] == 'm' && amp[3] == 'p') {
            out += '&';
            p = amp + 4;
        } else {
            out += '&';
            p = amp + 1;
        }
        amp = static_cast<const char*>(std::memchr(p, '&', static_cast<size_t>(end - p)));
    }
    out.append(p, static_cast<size_t>(end - p));
}

// Length of a value after encodeText.
size_t encodedSize(std::string_view text) {
    size_t size = text.size();
    for (char c : text) {
        if (c == '&') {
            size += 3;
        } else if (c == '<' || c == '>') {
            size += 2;
        }
    }
    return size;
}

// "&" -> "&amp", "<" -> "&lt", ">" -> "&gt" (no semicolon). One pass gives the same text
// as the three replacements in that order, since no replacement yields a later target.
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

bool isBlank(std::string_view text) {
    for (char c : text) {
        if (c != ' ' && c != '\t' && c != '\r' && c != '\n') {
            return false;
        }
    }
    return true;
}

// A setting with no members whose Data is empty once TABs, CR and LF are removed and
// spaces trimmed: what a section written with no members reads back as.
bool isBlankSetting(const cNode& node) {
    return !node.isSection && node.Members.empty() && isBlank(node.Data);
}

// The Index rule: the first matching member at which the count of matches (from 1)
// reaches Index, so -1, 0 and 1 choose the first match. kNone when none is chosen.
// The count cannot pass 32767: Index is at most 32767 and the scan stops there.
template <class Match>
size_t choose(const std::vector<std::unique_ptr<cNode>>& members, int16_t Index, Match match) {
    int count = 0;
    for (size_t i = 0; i < members.size(); ++i) {
        if (match(*members[i])) {
            ++count;
            if (count >= Index) {
                return i;
            }
        }
    }
    return kNone;
}

// A tag: the text strictly between "<" and the first ">" at or after it.
struct Tag {
    size_t open = kNone;  // position of "<"; kNone when there is no further tag
    size_t close = 0;     // position of ">"
    bool found() const { return open != kNone; }
    size_t after() const { return close + 1; }
    std::string_view text(std::string_view s) const { return s.substr(open + 1, close - open - 1); }
};

// getNextTag: the next tag at or after `from`.
Tag getNextTag(std::string_view s, size_t from) {
    Tag tag;
    if (from >= s.size()) {
        return tag;
    }
    const char* base = s.data();
    const void* lt = std::memchr(base + from, '<', s.size() - from);
    if (lt == nullptr) {
        return tag;
    }
    size_t open = static_cast<size_t>(static_cast<const char*>(lt) - base);
    const void* gt = std::memchr(base + open, '>', s.size() - open);
    if (gt == nullptr) {
        return tag;
    }
    tag.open = open;
    tag.close = static_cast<size_t>(static_cast<const char*>(gt) - base);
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

[[noreturn]] void endOfInput(std::string_view openName, size_t offset) {
    throw ParseFailure{
        platform::Error(platform::err::SettingsParse, "addMembers",
                        "End of file before the closing tag of " + std::string(openName)),
        offset};
}

// addMembers for the root: reads members from `pos` up to the tag that closes the root.
// Sections still open are held on an explicit stack rather than by recursion, so nesting
// depth is bounded by memory, not by the call stack. A section is appended to its parent
// only once its closing tag was read; on failure the open ones are dropped and the root
// keeps every top-level member completed before.
void addMembers(cNode& root, std::string_view text, size_t pos) {
    std::vector<std::unique_ptr<cNode>> open;
    // The tag found after T1 is looked up again as the next T1 whenever the scan goes on
    // from just after T1; it is remembered to scan each tag once.
    size_t aheadFrom = kNone;
    Tag ahead;
    while (true) {
        cNode& parent = open.empty() ? root : *open.back();
        Tag t1 = aheadFrom == pos ? ahead : getNextTag(text, pos);
        if (!t1.found()) {
            endOfInput(parent.Name, text.size());
        }
        size_t p1 = t1.after();
        Tag t2 = getNextTag(text, p1);
        aheadFrom = p1;
        ahead = t2;
        std::string_view name1 = t1.text(text);
        if (isClosingTag(name1)) {
            // Any closing tag ends the section; its name is not compared.
            pos = p1;
            if (open.empty()) {
                return;
            }
            std::unique_ptr<cNode> done = std::move(open.back());
            open.pop_back();
            cNode& into = open.empty() ? root : *open.back();
            into.Members.push_back(std::move(done));
            continue;
        }
        if (!t2.found()) {
            endOfInput(name1, text.size());
        }
        std::string_view name2 = t2.text(text);
        if (isClosingTag(name2)) {
            if (!closesSetting(name1, name2)) {
                throw ParseFailure{
                    platform::Error(platform::err::SettingsParse, "addMembers",
                                    "Unclosed tag " + std::string(name1) + " in file"),
                    t1.open};
            }
            auto setting = newNode();
            setting->Name.assign(name1);
            decodeInto(setting->Data, text.substr(p1, t2.open - p1));
            parent.Members.push_back(std::move(setting));
            pos = t2.after();
            continue;
        }
        auto section = newNode();
        section->Name.assign(name1);
        section->isSection = true;
        section->Parent = &parent;
        open.push_back(std::move(section));
        pos = p1;
    }
}

// loadXML's steps 1 to 3 on a fresh root: the first tag names the root.
void parseInto(std::unique_ptr<cNode>& root, std::string_view text) {
    Tag first = getNextTag(text, 0);
    root = newNode();
    root->isSection = true;
    size_t pos = 0;
    if (first.found()) {
        root->Name.assign(first.text(text));
        pos = first.after();
    }
    addMembers(*root, text, pos);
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
        auto& members = current.Members;
        while (true) {
            size_t chosen = choose(members, Index, [&](const cNode& n) {
                return n.isSection && sameName(n.Name, sectName);
            });
            if (chosen != kNone) {
                currentNode = members[chosen].get();
                return true;
            }
            // A section written with no members reads back as a blank setting; it counts
            // with its own counter and, once chosen, becomes a section again.
            size_t blank = choose(members, Index, [&](const cNode& n) {
                return isBlankSetting(n) && sameName(n.Name, sectName);
            });
            if (blank == kNone) {
                break;
            }
            members[blank]->isSection = true;
            members[blank]->Parent = &current;
        }
        if (!bCreateOnNoExist) {
            return false;
        }
        auto section = newNode();
        section->isSection = true;
        section->Name = sectName;
        section->Parent = &current;
        currentNode = section.get();
        members.push_back(std::move(section));
        return true;
    }

    void exitSection() override {
        // At the root this leaves the cursor empty until goToRoot or a new tree.
        currentNode = cursor("exitSection").Parent;
    }

    void goToRoot() override { currentNode = rootNode.get(); }

    platform::TextArray listSections() override {
        cNode& current = cursor("listSections");
        checkMemberCount(current, "listSections");
        platform::TextArray result;
        result.items.emplace_back();
        for (const auto& member : current.Members) {
            if (member->isSection) {
                result.items.push_back(member->Name);
            }
        }
        return result;
    }

    int16_t getOccurrances(const std::string& nodeName) override {
        cNode& current = cursor("getOccurrances");
        size_t count = 0;
        for (const auto& member : current.Members) {
            if (sameName(member->Name, nodeName)) {
                ++count;
            }
        }
        if (count > kMaxMembers) {
            throw platform::Error(platform::err::Overflow, "getOccurrances");
        }
        return static_cast<int16_t>(count);
    }

    platform::Variant getSetting(const std::string& strName, const platform::Variant& DefaultVal,
                                 int16_t Index) override {
        cNode& current = cursor("getSetting");
        size_t chosen = chooseByName(current, strName, Index);
        if (chosen != kNone) {
            return platform::Variant(current.Members[chosen]->Data);
        }
        if (!DefaultVal.isMissing()) {
            return DefaultVal;
        }
        throw platform::Error(platform::err::SettingNotFound, "getSetting",
                              "Setting " + strName + " not found in current section");
    }

    void saveSetting(const std::string& strName, const platform::Variant& Data,
                     int16_t Index) override {
        cNode& current = cursor("saveSetting");
        std::string text = Data.toText();
        size_t chosen = chooseByName(current, strName, Index);
        if (chosen != kNone) {
            current.Members[chosen]->Data = std::move(text);
            return;
        }
        auto setting = newNode();
        setting->Name = strName;
        setting->Data = std::move(text);
        setting->Parent = &current;
        current.Members.push_back(std::move(setting));
    }

    void deleteSetting(const std::string& strName, int16_t Index) override {
        cNode& current = cursor("deleteSetting");
        checkMemberCount(current, "deleteSetting");
        size_t chosen = chooseByName(current, strName, Index);
        if (chosen != kNone) {
            current.Members.erase(current.Members.begin() + static_cast<std::ptrdiff_t>(chosen));
        }
    }

    void removeAllMembers() override {
        cNode& current = cursor("removeAllMembers");
        current.Members.clear();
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
        if (!rootNode) {
            throw platform::Error(platform::err::ObjectNotSet, "saveFile");
        }
        if (rootNode->Name.empty() || !rootNode->isSection) {
            startNew("Root");
        }
        // Written beside the target and renamed over it: a failed save leaves the old
        // file as it was.
        platform::writeFileAtomic(strPath, makeXML());
    }

    void renameSetting(const std::string& strName, const std::string& strNewName,
                       int16_t Index) override {
        cNode& current = cursor("renameSetting");
        size_t chosen = chooseByName(current, strName, Index);
        if (chosen != kNone) {
            current.Members[chosen]->Name = strNewName;
        }
    }

    void startNew(const std::string& rootName) override {
        auto root = newNode();
        root->isSection = true;
        root->Name = rootName;
        rootNode = std::move(root);
        currentNode = rootNode.get();
    }

    platform::Variant loadXML(const std::string& strData) override {
        bool ok = true;
        std::unique_ptr<cNode> root;
        try {
            parseInto(root, strData);
        } catch (...) {
            ok = false;
        }
        if (!root) {
            // Only an allocation failure before the root existed gets here.
            root = newNode();
            root->isSection = true;
        }
        rootNode = std::move(root);
        currentNode = rootNode.get();
        return platform::Variant(ok);
    }

    std::string makeXML() override {
        if (!rootNode) {
            throw platform::Error(platform::err::ObjectNotSet, "makeXML");
        }
        const cNode& root = *rootNode;
        // First pass: the exact length, and the depth check. Second pass: the bytes.
        size_t total = 0;
        walk(root, [&](const cNode& node, size_t depth, bool closing) {
            if (node.isSection) {
                total += 2 + depth + node.Name.size() + (closing ? 3 : 2);
            } else {
                total += 2 + depth + 2 * node.Name.size() + 5 + encodedSize(node.Data);
            }
        });
        total += 2 * root.Name.size() + 5 + 2;
        std::string text(total, '\0');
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
        put(root.Name);
        *out++ = '>';
        walk(root, [&](const cNode& node, size_t depth, bool closing) {
            lineStart(depth);
            *out++ = '<';
            if (node.isSection) {
                if (closing) {
                    *out++ = '/';
                }
                put(node.Name);
                *out++ = '>';
                return;
            }
            put(node.Name);
            *out++ = '>';
            out = encodeTo(out, node.Data);
            *out++ = '<';
            *out++ = '/';
            put(node.Name);
            *out++ = '>';
        });
        lineStart(0);
        put("</");
        put(root.Name);
        *out++ = '>';
        return text;
    }

    // walkTree's view of the tree.
    const cNode* root() const { return rootNode.get(); }

  private:
    cNode& cursor(const char* source) const {
        if (currentNode == nullptr) {
            throw platform::Error(platform::err::ObjectNotSet, source);
        }
        return *currentNode;
    }

    static size_t chooseByName(const cNode& node, const std::string& name, int16_t Index) {
        return choose(node.Members, Index, [&](const cNode& n) { return sameName(n.Name, name); });
    }

    // Operations that walk the members by a 16-bit position overflow past 32767 members.
    static void checkMemberCount(const cNode& node, const char* source) {
        if (node.Members.size() > kMaxMembers) {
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
        struct Frame {
            const cNode* node;
            size_t next;
        };
        std::vector<Frame> stack{{&root, 0}};
        while (!stack.empty()) {
            Frame& top = stack.back();
            if (top.next == top.node->Members.size()) {
                const cNode* done = top.node;
                stack.pop_back();
                if (!stack.empty()) {
                    visit(*done, stack.size(), true);
                }
                continue;
            }
            const cNode& member = *top.node->Members[top.next++];
            size_t depth = stack.size();
            if (member.isSection) {
                if (depth >= kMaxDepth) {
                    throw platform::Error(platform::err::Overflow, "writeMembers");
                }
                visit(member, depth, false);
                stack.push_back({&member, 0});
            } else {
                visit(member, depth, false);
            }
        }
    }

    std::unique_ptr<cNode> rootNode;
    cNode* currentNode = nullptr;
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
    struct Frame {
        const cNode* node;
        size_t next;
    };
    visit({0, root->isSection, root->Name, root->Data});
    std::vector<Frame> stack{{root, 0}};
    while (!stack.empty()) {
        Frame& top = stack.back();
        if (top.next == top.node->Members.size()) {
            stack.pop_back();
            continue;
        }
        const cNode& member = *top.node->Members[top.next++];
        visit({stack.size(), member.isSection, member.Name, member.Data});
        if (!member.Members.empty()) {
            stack.push_back({&member, 0});
        }
    }
}

std::optional<ParseProblem> findParseProblem(std::string_view text) {
    std::unique_ptr<cNode> root;
    try {
        parseInto(root, text);
    } catch (const ParseFailure& failure) {
        return ParseProblem{failure.error, failure.offset};
    }
    return std::nullopt;
}

}  // namespace brisel
