#include "platform/registry.h"

#include <gtest/gtest.h>

namespace {

const platform::Guid kIid{"{11111111-2222-3333-4444-555555555555}"};

class IGreeter : public virtual platform::Object {
  public:
    virtual std::string greet() = 0;
};

class Greeter : public IGreeter {
  public:
    std::string greet() override { return "hi"; }
    std::shared_ptr<Object> queryInterface(const platform::Guid& iid) override {
        return iid == kIid ? shared_from_this() : nullptr;
    }
    platform::Variant invoke(std::string_view name, std::vector<platform::Variant>& args) override {
        if (name == "greet") {
            args.at(0) = platform::Variant("changed");
            return greet();
        }
        return Object::invoke(name, args);
    }
};

TEST(Registry, CreatesByProgIdAndClassIdIgnoringCase) {
    auto& r = platform::Registry::instance();
    r.registerClass("Test.Greeter", "{AAAAAAAA-0000-0000-0000-000000000001}",
                    [] { return std::make_shared<Greeter>(); });
    auto a = r.createAs<IGreeter>("test.greeter", kIid);
    auto b = r.createAs<IGreeter>("{aaaaaaaa-0000-0000-0000-000000000001}", kIid);
    EXPECT_EQ(a->greet(), "hi");
    EXPECT_NE(a, b);  // each creation is a new object
    r.unregisterClass("Test.Greeter");
    EXPECT_FALSE(r.isRegistered("Test.Greeter"));
}

TEST(Registry, UnknownClassAndInterfaceFailWith429) {
    auto& r = platform::Registry::instance();
    try {
        r.create("No.Such");
        FAIL();
    } catch (const platform::Error& e) {
        EXPECT_EQ(e.number(), 429);
        EXPECT_EQ(e.description(), "Component can't create object");
    }
    r.registerClass("Test.Greeter2", "", [] { return std::make_shared<Greeter>(); });
    const platform::Guid other{"{99999999-2222-3333-4444-555555555555}"};
    EXPECT_THROW(r.createAs<IGreeter>("Test.Greeter2", other), platform::Error);
    r.unregisterClass("Test.Greeter2");
}

TEST(Registry, LateBoundInvokeAndEvents) {
    auto object = std::make_shared<Greeter>();
    std::vector<platform::Variant> args{platform::Variant("in")};
    EXPECT_EQ(object->invoke("greet", args).toText(), "hi");
    EXPECT_EQ(args[0].toText(), "changed");
    try {
        object->invoke("nothing", args);
        FAIL();
    } catch (const platform::Error& e) {
        EXPECT_EQ(e.number(), 438);
    }

    struct Sink {
        int calls = 0;
    };
    platform::Connections<Sink> sinks;
    auto s1 = std::make_shared<Sink>();
    auto s2 = std::make_shared<Sink>();
    sinks.connect(s1);
    int cookie = sinks.connect(s2);
    sinks.forEach([](Sink& s) { ++s.calls; });
    sinks.disconnect(cookie);
    sinks.forEach([](Sink& s) { ++s.calls; });
    EXPECT_EQ(s1->calls, 2);
    EXPECT_EQ(s2->calls, 1);
}

}  // namespace
