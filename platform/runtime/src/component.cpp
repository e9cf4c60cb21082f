#include "platform/component.h"

#include "platform/errors.h"
#include "platform/text.h"

namespace platform {

bool Guid::operator==(const Guid& other) const {
    // Most identifiers compared are spelt alike: they are told apart without converting.
    return text_ == other.text_ || equalsIgnoreCase(text_, other.text_);
}

std::shared_ptr<Object> Object::queryInterface(const Guid&) {
    return nullptr;
}

Variant Object::invoke(std::string_view name, std::vector<Variant>&) {
    throw Error(err::NoSuchMember, std::string(name));
}

}  // namespace platform
