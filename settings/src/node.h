#pragma once
// cNode: one node of a settings tree. Private to the library: clients only see the
// operations of cNodeReader and cSettings.

#include <memory>
#include <string>
#include <vector>

namespace brisel {

struct cNode {
    cNode() = default;
    cNode(const cNode&) = delete;
    cNode& operator=(const cNode&) = delete;
    // Frees the subtree without recursion, so a very deep tree cannot exhaust the stack.
    ~cNode();

    // The children in insertion order; a node owns its members.
    std::vector<std::unique_ptr<cNode>> Members;
    // True for a section (it may hold members), false for a setting (it holds Data).
    bool isSection = false;
    // The setting's value, already decoded.
    std::string Data;
    // The element name as read or as supplied, case preserved.
    std::string Name;
    // The enclosing section; set for every section except the root. Owns nothing.
    cNode* Parent = nullptr;
};

// A new node: no members, a setting, empty Data and Name, no Parent.
std::unique_ptr<cNode> newNode();

}  // namespace brisel
