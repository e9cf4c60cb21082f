#include "host/services.h"

#include "platform/errors.h"
#include "platform/text.h"

namespace zalvo {

platform::Variant invokeServices(IZalvoServices& services, std::string_view name,
                                 std::vector<platform::Variant>& arguments) {
    if (platform::equalsIgnoreCase(name, "LogEvent")) {
        if (arguments.empty() || arguments.size() > 2) {
            throw platform::Error(platform::err::InvalidCall, "LogEvent");
        }
        bool isError = arguments.size() == 2 && arguments[1].toBool();
        services.LogEvent(arguments[0].toText(), isError);
        return {};
    }
    throw platform::Error(platform::err::NoSuchMember, std::string(name));
}

}  // namespace zalvo
