// The writer: a tree back to text, one member a line, each indented by a tab for every
// level of depth, with "&", "<" and ">" in values encoded.

#include "writer.h"

#include <cstring>
#include <limits>
#include <vector>

#include "platform/errors.h"

namespace brisel {
namespace {

// The writer's depth is a 16-bit counter.
constexpr size_t kMaxDepth = std::numeric_limits<int16_t>::max();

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

// writeMembers without recursion: calls visit(node, depth, closing) for each member
// of `root` in document order, once for a setting and twice (opening, closing) for a
// section. Members of the root are at depth 1. A section at depth 32767 would need
// the 16-bit depth 32768 for its members: error 6 (met in makeXML's sizing pass,
// before any text is built).
template <class Visit>
void walk(const cNode& root, Visit&& visit) {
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

}  // namespace

std::string writeTree(const cNode& root) {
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

}  // namespace brisel
