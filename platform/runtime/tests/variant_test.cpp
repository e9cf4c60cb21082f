#include "platform/variant.h"

#include <gtest/gtest.h>

#include "platform/component.h"
#include "platform/errors.h"
#include "platform/testing.h"

using platform::DateTime;
using platform::TextArray;
using platform::Variant;
using platform::testing::errorOf;

namespace {

TEST(Variant, TextForms) {
    struct Case {
        Variant value;
        const char* text;
    };
    const Case cases[] = {
        {Variant(), ""},
        {Variant("abc"), "abc"},
        {Variant(42), "42"},
        {Variant(int64_t{-7}), "-7"},
        {Variant(9.75), "9.75"},
        {Variant(12.0), "12"},
        {Variant(0.1), "0.1"},
        {Variant(true), "True"},
        {Variant(false), "False"},
        {Variant(DateTime{2026, 3, 4, 5, 6, 7}), "2026-03-04 05:06:07"},
        {Variant(DateTime{2026, 3, 4, 0, 0, 0}), "2026-03-04"},
        {Variant(DateTime{}.withTime(DateTime{1899, 12, 30, 23, 5, 0})), "23:05:00"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.value.toText(), c.text);
    }
}

TEST(Variant, ConversionErrors) {
    EXPECT_EQ(errorOf([] { Variant::null().toText(); }), platform::err::InvalidUseOfNull);
    EXPECT_EQ(errorOf([] { Variant::missing().toText(); }), platform::err::TypeMismatch);
    EXPECT_EQ(errorOf([] { Variant(TextArray{}).toText(); }), platform::err::TypeMismatch);
    EXPECT_EQ(errorOf([] { Variant(std::make_shared<platform::Object>()).toText(); }),
              platform::err::TypeMismatch);
    EXPECT_EQ(errorOf([] { Variant("abc").toInt32(); }), platform::err::TypeMismatch);
    EXPECT_EQ(errorOf([] { Variant("32768").toInt16(); }), platform::err::Overflow);
    EXPECT_EQ(errorOf([] { Variant(int64_t{1} << 40).toInt32(); }), platform::err::Overflow);
    EXPECT_EQ(errorOf([] { Variant::null().toInt16(); }), platform::err::InvalidUseOfNull);
    EXPECT_EQ(errorOf([] { Variant("x").toTextArray(); }), platform::err::TypeMismatch);
    EXPECT_EQ(errorOf([] { Variant("25:00").toDate(); }), platform::err::TypeMismatch);
    EXPECT_EQ(errorOf([] { Variant().toObject(); }), platform::err::ObjectRequired);
}

TEST(Variant, Numbers) {
    EXPECT_EQ(Variant(" 80 ").toInt16(), 80);
    EXPECT_EQ(Variant("-32768").toInt16(), -32768);
    EXPECT_EQ(Variant("2.5").toInt32(), 2);  // half to even
    EXPECT_EQ(Variant("3.5").toInt32(), 4);
    EXPECT_EQ(Variant(true).toInt16(), -1);
    EXPECT_EQ(Variant().toInt32(), 0);
    EXPECT_DOUBLE_EQ(Variant("1e3").toDouble(), 1000.0);
    EXPECT_EQ(errorOf([] { Variant("0x10").toInt32(); }), platform::err::TypeMismatch);
    EXPECT_EQ(errorOf([] { Variant("inf").toDouble(); }), platform::err::TypeMismatch);
}

TEST(Variant, BooleansAndDates) {
    EXPECT_TRUE(Variant("true").toBool());
    EXPECT_FALSE(Variant("False").toBool());
    EXPECT_TRUE(Variant("-1").toBool());
    EXPECT_FALSE(Variant().toBool());
    EXPECT_EQ(Variant("2026-12-24 13:30:00").toDate(), (DateTime{2026, 12, 24, 13, 30, 0}));
}

TEST(Variant, TypesAndMissing) {
    EXPECT_TRUE(Variant::missing().isMissing());
    EXPECT_FALSE(Variant().isMissing());
    EXPECT_TRUE(Variant().isEmpty());
    EXPECT_EQ(Variant(80).type(), Variant::Type::Integer);
    EXPECT_NE(Variant(80), Variant("80"));
    EXPECT_EQ(Variant("80"), Variant(std::string("80")));
}

TEST(TextArray, BoundsAndSubscripts) {
    TextArray a{1, {"x", "y"}};
    EXPECT_EQ(a.upper(), 2);
    EXPECT_EQ(a.at(2), "y");
    EXPECT_EQ(errorOf([&] { a.at(0); }), platform::err::SubscriptOutOfRange);
    TextArray none;
    EXPECT_EQ(none.upper(), -1);
    EXPECT_FALSE(none.has(0));
}

}  // namespace
