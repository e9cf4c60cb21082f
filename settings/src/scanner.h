#pragma once
// The scanner of the settings library: a settings file's text into a tree.

#include <memory>
#include <string_view>

#include "node.h"
#include "platform/errors.h"

namespace brisel {

// A parse failure and where it happened (the offset of the tag at fault, or the end).
struct ParseFailure {
    platform::Error error;
    size_t offset;
};

// loadXML's steps 1 to 3 into a new tree in `tree` (a tree already there is cleared and
// its storage reused): the first tag names the root. On failure `tree` holds what was
// completed and ParseFailure is thrown.
void parse(std::string_view text, std::unique_ptr<Tree>& tree);

}  // namespace brisel
