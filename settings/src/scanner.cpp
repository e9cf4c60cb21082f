// The scanner: a settings file's text into a tree. Values stay in the loaded text, decoded
// where they stand; open sections are held on an explicit stack, not by recursion.

#include "scanner.h"

#include <cstring>
#include <vector>

namespace brisel {
namespace {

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

}  // namespace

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

}  // namespace brisel
