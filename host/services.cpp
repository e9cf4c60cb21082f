#include "host/services.h"

#include "host/request.h"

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

namespace zalvo {
namespace {

thread_local Request* recordInPass = nullptr;

}  // namespace

Request::PassScope::PassScope(Request* record) : outer(recordInPass) {
    recordInPass = record;
}

Request::PassScope::~PassScope() {
    recordInPass = outer;
}

Request* Request::inPass() {
    return recordInPass;
}

void answerInPass(const std::shared_ptr<BodySource>& body) {
    Request* record = Request::inPass();
    if (!record) {
        throw platform::detailedError(platform::err::InvalidCall, "AnswerWithBody",
                                      "no request is being passed on this thread");
    }
    record->body = body;
}

}  // namespace zalvo
