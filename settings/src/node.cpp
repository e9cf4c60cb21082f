#include "node.h"

#include <algorithm>

#include "platform/text.h"

namespace brisel {

namespace {

char asciiUpper(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

}  // namespace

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

void NodeText::assign(std::string_view text) {
    if (owned_) {
        owned_->assign(text);
    } else {
        owned_ = std::make_unique<std::string>(text);
    }
    data_ = owned_->data();
    size_ = owned_->size();
}

cNode* Tree::newNode() {
    cNode* node;
    if (free_ != nullptr) {
        node = free_;
        free_ = node->next;
    } else {
        if (blocks_.empty() || used_ == blocks_[block_].size) {
            if (!blocks_.empty() && block_ + 1 < blocks_.size()) {
                ++block_;
            } else {
                // Blocks grow with the tree: small files stay small, large ones take few.
                size_t size =
                    blocks_.empty() ? 16 : std::min<size_t>(blocks_.back().size * 2, 8192);
                blocks_.push_back({std::make_unique<cNode[]>(size), size});
                block_ = blocks_.size() - 1;
            }
            used_ = 0;
        }
        node = &blocks_[block_].nodes[used_++];
    }
    // A reused node may still hold texts of its own from before.
    *node = cNode{};
    return node;
}

void Tree::clear() {
    root = nullptr;
    text.clear();
    free_ = nullptr;
    block_ = 0;
    used_ = 0;
}

void Tree::freeSubtree(cNode* node) {
    // The nodes to free are chained through `next` as they are met: no recursion.
    node->next = nullptr;
    cNode* pending = node;
    while (pending != nullptr) {
        cNode* current = pending;
        pending = current->next;
        for (cNode* m = current->firstMember; m != nullptr;) {
            cNode* following = m->next;
            m->next = pending;
            pending = m;
            m = following;
        }
        current->Data.clear();
        current->Name.clear();
        current->firstMember = current->lastMember = nullptr;
        current->memberCount = 0;
        current->next = free_;
        free_ = current;
    }
}

void Tree::removeMember(cNode& parent, cNode* before, cNode* member) {
    if (before == nullptr) {
        parent.firstMember = member->next;
    } else {
        before->next = member->next;
    }
    if (parent.lastMember == member) {
        parent.lastMember = before;
    }
    --parent.memberCount;
    freeSubtree(member);
}

void Tree::removeAllMembers(cNode& parent) {
    for (cNode* m = parent.firstMember; m != nullptr;) {
        cNode* following = m->next;
        freeSubtree(m);
        m = following;
    }
    parent.firstMember = parent.lastMember = nullptr;
    parent.memberCount = 0;
}

}  // namespace brisel
