#pragma once
// cNode and the tree that owns the nodes. Private to the library: clients only see the
// operations of cNodeReader and cSettings.
//
// A tree owns every node of it and the text it was loaded from. Names and values read
// by the scanner stay in that text (values decoded in place) and nodes point into it;
// a name or value set later is held by its node. Nodes come from blocks owned by the
// tree, and removed ones are reused, so loading a large file costs a few allocations
// rather than several per node, and no operation recurses over the depth of the tree.

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace brisel {

// Whether two names are equal ignoring case, as every name in a settings file is compared.
bool sameName(std::string_view a, std::string_view b);

// A node's Name or Data: a view into the tree's loaded text, or a text of its own.
class NodeText {
  public:
    std::string_view view() const { return {data_, size_}; }
    bool empty() const { return size_ == 0; }
    // Points into text that outlives the node (the tree's loaded text).
    void borrow(const char* data, size_t size) {
        data_ = data;
        size_ = size;
    }
    // Copies `text` into storage of the node's own.
    void assign(std::string_view text);
    void clear() {
        owned_.reset();
        data_ = "";
        size_ = 0;
    }

  private:
    const char* data_ = "";
    size_t size_ = 0;
    std::unique_ptr<std::string> owned_;
};

struct cNode {
    // Members, the children in insertion order, as a list: the first and last member,
    // and each member's next sibling. The tree owns them all.
    cNode* firstMember = nullptr;
    cNode* lastMember = nullptr;
    cNode* next = nullptr;
    size_t memberCount = 0;
    // True for a section (it may hold members), false for a setting (it holds Data).
    bool isSection = false;
    // The setting's value, already decoded.
    NodeText Data;
    // The element name as read or as supplied, case preserved.
    NodeText Name;
    // The enclosing section; set for every section except the root. Owns nothing.
    cNode* Parent = nullptr;

    void append(cNode* member) {
        member->next = nullptr;
        if (lastMember == nullptr) {
            firstMember = member;
        } else {
            lastMember->next = member;
        }
        lastMember = member;
        ++memberCount;
    }
};

class Tree {
  public:
    Tree() = default;
    Tree(const Tree&) = delete;
    Tree& operator=(const Tree&) = delete;

    // newNode: no members, a setting, empty Data and Name, no Parent.
    cNode* newNode();
    // Returns a node and everything below it to the free nodes.
    void freeSubtree(cNode* node);
    // Unlinks `member` (whose predecessor in `parent` is `before`, or null for the first)
    // and frees it with everything below it.
    void removeMember(cNode& parent, cNode* before, cNode* member);
    // Frees every member of `parent`.
    void removeAllMembers(cNode& parent);

    // Forgets every node and the text, keeping the storage for the next tree: loading
    // into a reader that already holds a tree reuses its memory.
    void clear();

    cNode* root = nullptr;
    // The text the tree was loaded from; names and values of read nodes point into it.
    std::string text;

  private:
    struct Block {
        std::unique_ptr<cNode[]> nodes;
        size_t size;
    };
    std::vector<Block> blocks_;
    size_t block_ = 0;  // the block nodes are handed out from
    size_t used_ = 0;   // nodes handed out from it
    cNode* free_ = nullptr;
};

}  // namespace brisel
