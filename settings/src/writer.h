#pragma once
// The writer of the settings library: a tree back to its text.

#include <string>

#include "node.h"

namespace brisel {

// makeXML's text of the tree below `root`. A section nested 32767 deep raises error 6
// before any text is built.
std::string writeTree(const cNode& root);

}  // namespace brisel
