#include "node.h"

namespace brisel {

cNode::~cNode() {
    // Children are moved out into one flat list before they are destroyed, so every
    // node dies with an empty member collection and destruction never nests.
    std::vector<std::unique_ptr<cNode>> pending = std::move(Members);
    while (!pending.empty()) {
        std::unique_ptr<cNode> node = std::move(pending.back());
        pending.pop_back();
        for (auto& member : node->Members) {
            pending.push_back(std::move(member));
        }
        node->Members.clear();
    }
}

std::unique_ptr<cNode> newNode() {
    return std::make_unique<cNode>();
}

}  // namespace brisel
