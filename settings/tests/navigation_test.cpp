// The cursor operations: entering and leaving sections, the Index rule, reading and
// editing the members of the current section, and their errors.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "brisel/node_reader.h"
#include "helpers.h"
#include "platform/component.h"
#include "platform/registry.h"

using brisel_test::errorOf;
using brisel_test::lines;
using brisel_test::shape;
using platform::Variant;

namespace {

std::shared_ptr<brisel::INodeReader> loaded(const std::string& text) {
    auto reader = brisel::newNodeReader();
    EXPECT_TRUE(reader->loadXML(text).toBool()) << text;
    return reader;
}

TEST(EnterSection, CreatesOnceAndMatchesIgnoringCase) {
    auto reader = brisel::newNodeReader();
    reader->startNew();
    EXPECT_TRUE(reader->enterSection("Common"));
    reader->saveSetting("Port", "80");
    reader->exitSection();
    EXPECT_TRUE(reader->enterSection("common"));
    EXPECT_EQ(reader->getSetting("PORT").toText(), "80");
    reader->goToRoot();
    EXPECT_EQ(shape(*reader), "Root(Common(Port=80))");
}

TEST(EnterSection, IndexChoosesAmongSectionsOnly) {
    struct Case {
        int16_t index;
        bool create;
        bool result;
        std::string chosenValue;  // the value of k in the section entered, "" when none
        int16_t cyclesAfter;
    } cases[] = {
        {-1, true, true, "1", 3},     {0, true, true, "1", 3}, {1, true, true, "1", 3},
        {3, true, true, "3", 3},      {4, true, true, "", 4},  {4, false, false, "", 3},
        {32767, false, false, "", 3},
    };
    for (const auto& c : cases) {
        auto reader = loaded(
            "<R><Cycle><k>1</k></Cycle><x>0</x><Cycle><k>2</k></Cycle><Cycle><k>3</k></Cycle></R>");
        EXPECT_EQ(reader->enterSection("Cycle", c.index, c.create), c.result) << c.index;
        EXPECT_EQ(reader->getSetting("k", "").toText(), c.chosenValue) << c.index;
        reader->goToRoot();
        EXPECT_EQ(reader->getOccurrances("cycle"), c.cyclesAfter) << c.index;
    }
}

// enterSection("X", false) would mean Index 0 with creation on: it must not compile,
// while a number or an int16_t in that place does.
template <class Index>
concept EntersWith = requires(brisel::INodeReader& r, Index i) {
    r.enterSection("X", i);
};
template <class Index>
concept EntersWithCreation = requires(brisel::INodeReader& r, Index i) {
    r.enterSection("X", i, false);
};
static_assert(!EntersWith<bool> && !EntersWithCreation<bool>);
static_assert(EntersWith<int> && EntersWith<int16_t> && EntersWithCreation<int>);

TEST(EnterSection, ByIndexAfterAnEarlierOneAndAChangeBetween) {
    // Each case enters the second "Cycle" first, then changes the tree (or not), then
    // enters again: the section entered must be the one a count from the first member
    // finds, whatever was entered before.
    const std::string fixture =
        "<R><Spare><k>s</k></Spare><Cycle><k>1</k></Cycle><x>0</x><Cycle><k>2</k></Cycle>"
        "<Cycle><k>3</k></Cycle><Other><k>o</k></Other></R>";
    const std::string blanks =
        "<R><Cycle><k>1</k></Cycle><Cycle> </Cycle><Cycle> </Cycle><Cycle> </Cycle>"
        "<Cycle><k>2</k></Cycle></R>";
    struct Case {
        const char* what;
        std::function<void(brisel::INodeReader&)> change;
        std::string name;
        int16_t index;
        bool create;
        std::string entered;  // k of the section entered; "-" when none, "" for a new one
        const std::string* text = nullptr;
    } cases[] = {
        {"a later one", [](auto&) {}, "Cycle", 3, false, "3"},
        {"the same one", [](auto&) {}, "Cycle", 2, false, "2"},
        {"an earlier one", [](auto&) {}, "Cycle", 1, false, "1"},
        {"the name in other case", [](auto&) {}, "CYCLE", 3, false, "3"},
        {"another name", [](auto&) {}, "Other", 2, false, "-"},
        {"inside another section", [](auto& r) { r.enterSection("Other"); }, "Cycle", 2, false,
         "-"},
        {"one before deleted", [](auto& r) { r.deleteSetting("Cycle"); }, "Cycle", 3, false, "-"},
        {"the one entered deleted", [](auto& r) { r.deleteSetting("Cycle", 2); }, "Cycle", 2, false,
         "3"},
        {"one before renamed away", [](auto& r) { r.renameSetting("Cycle", "Gone"); }, "Cycle", 2,
         false, "3"},
        {"the one entered renamed", [](auto& r) { r.renameSetting("Cycle", "Gone", 2); }, "Cycle",
         2, false, "3"},
        {"one before renamed to the name", [](auto& r) { r.renameSetting("Spare", "Cycle"); },
         "Cycle", 2, false, "1"},
        {"all removed", [](auto& r) { r.removeAllMembers(); }, "Cycle", 2, false, "-"},
        {"all removed and one added",
         [](auto& r) {
             r.removeAllMembers();
             r.enterSection("Cycle");
             r.saveSetting("k", "new");
             r.exitSection();
         },
         "Cycle", 2, true, ""},
        {"reloaded", [](auto& r) { r.loadXML("<R><Cycle><k>a</k></Cycle></R>"); }, "Cycle", 2,
         false, "-"},
        {"started anew", [](auto& r) { r.startNew("R"); }, "Cycle", 2, false, "-"},
        // Index 3 finds no third section, turns the third blank setting into one and counts
        // again: the sections are then 1, the former blank, 2.
        {"a blank turned into a section", [](auto&) {}, "Cycle", 3, true, "2", &blanks},
    };
    for (const auto& c : cases) {
        auto reader = loaded(c.text ? *c.text : fixture);
        ASSERT_TRUE(reader->enterSection("Cycle", 2, false)) << c.what;
        reader->exitSection();
        c.change(*reader);
        bool entered = reader->enterSection(c.name, c.index, c.create);
        EXPECT_EQ(entered ? reader->getSetting("k", "").toText() : "-", c.entered) << c.what;
    }
}

TEST(EnterSection, TurnsABlankSettingBackIntoASection) {
    // Written empty, read back as a setting holding the white space between its tags.
    auto reader =
        loaded(lines({"<Root>", "\t<Common>", "\t</Common>", "\t<Other>x</Other>", "</Root>"}));
    EXPECT_EQ(reader->listSections().items, (std::vector<std::string>{""}));
    EXPECT_EQ(reader->getOccurrances("Common"), 1);
    EXPECT_EQ(reader->getSetting("Common").toText(), "\r\n\t");
    // A setting holding text is not blank.
    EXPECT_FALSE(reader->enterSection("Other", -1, false));
    EXPECT_TRUE(reader->enterSection("Common", -1, false));
    reader->saveSetting("Port", "80");
    reader->goToRoot();
    EXPECT_EQ(reader->listSections().items, (std::vector<std::string>{"", "Common"}));
    EXPECT_EQ(shape(*reader), "Root(Common(Port=80),Other=x)");
}

TEST(EnterSection, CountsSectionsAndBlankSettingsSeparately) {
    // One section and one blank setting "Cycle": Index 2 chooses neither, so a third
    // "Cycle" is made; Index 1 chooses the section.
    auto reader = loaded("<R><Cycle><k>1</k></Cycle><Cycle> \t\r\n</Cycle></R>");
    EXPECT_TRUE(reader->enterSection("Cycle", 2));
    reader->saveSetting("k", "new");
    reader->goToRoot();
    EXPECT_EQ(shape(*reader), "R(Cycle(k=1),Cycle= \\t\\r\\n,Cycle(k=new))");
    // Blank settings alone: the chosen one becomes a section.
    reader = loaded("<R><S> </S><S></S></R>");
    EXPECT_TRUE(reader->enterSection("S", 1, false));
    reader->saveSetting("k", "1");
    reader->goToRoot();
    EXPECT_EQ(shape(*reader), "R(S(k=1),S=)");
}

TEST(Cursor, ExitAtTheRootEmptiesItUntilGoToRoot) {
    auto reader = loaded("<R><S><k>v</k></S></R>");
    ASSERT_TRUE(reader->enterSection("S"));
    reader->exitSection();
    EXPECT_EQ(reader->listSections().items, (std::vector<std::string>{"", "S"}));
    reader->exitSection();
    EXPECT_EQ(errorOf([&] { reader->getSetting("k", "d"); }), 91);
    EXPECT_EQ(errorOf([&] { reader->exitSection(); }), 91);
    reader->goToRoot();
    EXPECT_EQ(reader->getOccurrances("S"), 1);
    // The writer works from the root, whatever the cursor.
    reader->exitSection();
    EXPECT_EQ(reader->makeXML(), lines({"<R>", "\t<S>", "\t\t<k>v</k>", "\t</S>", "</R>"}));
}

TEST(Cursor, EveryOperationWithoutATreeFailsWith91) {
    auto reader = brisel::newNodeReader();
    std::vector<std::function<void()>> calls = {
        [&] { reader->enterSection("S"); },
        [&] { reader->exitSection(); },
        [&] { reader->listSections(); },
        [&] { reader->getOccurrances("S"); },
        [&] { reader->getSetting("S", "d"); },
        [&] { reader->saveSetting("S", "v"); },
        [&] { reader->deleteSetting("S"); },
        [&] { reader->removeAllMembers(); },
        [&] { reader->renameSetting("S", "T"); },
        [&] { reader->makeXML(); },
        [&] { reader->saveFile("/nonexistent-dir/never.xml"); },
    };
    for (size_t i = 0; i < calls.size(); ++i) {
        EXPECT_EQ(errorOf(calls[i]), 91) << "call " << i;
    }
    reader->goToRoot();  // never fails
    EXPECT_EQ(errorOf([&] { reader->getOccurrances("S"); }), 91);
}

TEST(GetSetting, DefaultKeepsItsTypeAndMissingRaises3) {
    auto reader = loaded("<R><Port>8080</Port><Port>9</Port></R>");
    Variant present = reader->getSetting("port", 80);
    EXPECT_EQ(present, Variant("8080"));
    EXPECT_EQ(reader->getSetting("Port", Variant(), 2), Variant("9"));
    Variant fallback = reader->getSetting("Port", 80, 3);
    EXPECT_EQ(fallback.type(), Variant::Type::Integer);
    EXPECT_EQ(fallback.toInt32(), 80);
    EXPECT_TRUE(reader->getSetting("Host", Variant()).isEmpty());
    try {
        reader->getSetting("Host");
        FAIL() << "no error";
    } catch (const platform::Error& e) {
        EXPECT_EQ(e.number(), 3);
        EXPECT_EQ(e.source(), "getSetting");
        EXPECT_EQ(e.description(), "Setting Host not found in current section");
    }
    // Sections and settings of a name count together; the first here is a section,
    // whose Data is empty.
    reader = loaded("<R><S><k>1</k></S><s>v</s></R>");
    EXPECT_EQ(reader->getOccurrances("S"), 2);
    EXPECT_EQ(reader->getSetting("S"), Variant(""));
    EXPECT_EQ(reader->getSetting("S", Variant(), 2), Variant("v"));
}

TEST(SaveSetting, IndexBeyondTheMatchesAppends) {
    auto reader = brisel::newNodeReader();
    reader->startNew();
    for (int i = 1; i <= 6; ++i) {
        reader->saveSetting("Port", Variant(i), 5);
    }
    // Four appended, then the fifth, then the fifth again.
    EXPECT_EQ(shape(*reader), "Root(Port=1,Port=2,Port=3,Port=4,Port=6)");
    reader->saveSetting("port", true);
    reader->saveSetting("Ratio", 9.75);
    reader->saveSetting("Day", platform::DateTime{2024, 2, 29, 0, 0, 0});
    EXPECT_EQ(shape(*reader),
              "Root(Port=True,Port=2,Port=3,Port=4,Port=6,Ratio=9.75,Day=2024-02-29)");
}

TEST(SaveSetting, ValueWithoutTextFormChangesNothing) {
    auto reader = loaded("<R><a>1</a></R>");
    EXPECT_EQ(errorOf([&] { reader->saveSetting("a", Variant::null()); }), 94);
    EXPECT_EQ(errorOf([&] { reader->saveSetting("b", Variant(platform::TextArray{})); }), 13);
    EXPECT_EQ(errorOf([&] { reader->saveSetting("b", Variant::missing()); }), 13);
    EXPECT_EQ(shape(*reader), "R(a=1)");
    // The conversion comes first, also on an empty cursor.
    reader->exitSection();
    EXPECT_EQ(errorOf([&] { reader->saveSetting("a", Variant::null()); }), 94);
    EXPECT_EQ(errorOf([&] { reader->saveSetting("a", "1"); }), 91);
}

TEST(SaveSetting, NumbersAndDatesReadBackAsStored) {
    using Limits = std::numeric_limits<int64_t>;
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        Variant stored;
        std::function<bool(const Variant&)> readsBack;  // the matching conversion
    } cases[] = {
        {Variant(Limits::max()), [](auto& v) { return v.toInt64() == Limits::max(); }},
        {Variant(Limits::min()), [](auto& v) { return v.toInt64() == Limits::min(); }},
        {Variant((int64_t{1} << 53) + 1),
         [](auto& v) { return v.toInt64() == (int64_t{1} << 53) + 1; }},
        {Variant(int64_t{-7}), [](auto& v) { return v.toInt16() == -7; }},
        {Variant(inf), [=](auto& v) { return v.toDouble() == inf; }},
        {Variant(-inf), [=](auto& v) { return v.toDouble() == -inf; }},
        {Variant(std::nan("")), [](auto& v) { return std::isnan(v.toDouble()); }},
        {Variant(-0.0), [](auto& v) { return std::signbit(v.toDouble()) && v.toDouble() == 0; }},
        {Variant(0.1 + 0.2), [](auto& v) { return v.toDouble() == 0.1 + 0.2; }},
        {Variant(5e-324), [](auto& v) { return v.toDouble() == 5e-324; }},
        {Variant(1.7976931348623157e308),
         [](auto& v) { return v.toDouble() == 1.7976931348623157e308; }},
        {Variant(false), [](auto& v) { return !v.toBool(); }},
        {Variant(true), [](auto& v) { return v.toBool(); }},
        {Variant(platform::DateTime{2024, 2, 29, 23, 59, 58}),
         [](auto& v) { return v.toDate() == platform::DateTime{2024, 2, 29, 23, 59, 58}; }},
        {Variant(platform::DateTime{2024, 2, 29, 0, 0, 0}),
         [](auto& v) { return v.toDate() == platform::DateTime{2024, 2, 29, 0, 0, 0}; }},
    };
    for (const auto& c : cases) {
        auto reader = brisel::newNodeReader();
        reader->startNew();
        reader->saveSetting("v", c.stored);
        // Through the written text and a new tree, as a program's next start reads it.
        auto back = loaded(reader->makeXML());
        Variant read = back->getSetting("v");
        bool same = false;
        EXPECT_EQ(errorOf([&] { same = c.readsBack(read); }), 0) << read.toText();
        EXPECT_TRUE(same) << read.toText();
    }
}

TEST(SaveSetting, OnASectionSetsDataThatIsNeverWritten) {
    auto reader = loaded("<R><S><k>1</k></S></R>");
    reader->saveSetting("S", "hidden");
    EXPECT_EQ(reader->getSetting("S"), Variant("hidden"));
    EXPECT_EQ(reader->makeXML(), lines({"<R>", "\t<S>", "\t\t<k>1</k>", "\t</S>", "</R>"}));
}

TEST(Members, DeleteRenameAndRemoveAll) {
    const std::string text = "<R><a>1</a><S><k>1</k></S><A>2</A><b>3</b></R>";
    struct Case {
        const char* what;
        std::function<void(brisel::INodeReader&)> op;
        std::string tree;
    } cases[] = {
        {"delete first", [](auto& r) { r.deleteSetting("A"); }, "R(S(k=1),A=2,b=3)"},
        {"delete second", [](auto& r) { r.deleteSetting("a", 2); }, "R(a=1,S(k=1),b=3)"},
        {"delete beyond", [](auto& r) { r.deleteSetting("a", 3); }, "R(a=1,S(k=1),A=2,b=3)"},
        {"delete missing", [](auto& r) { r.deleteSetting("zz"); }, "R(a=1,S(k=1),A=2,b=3)"},
        {"delete section", [](auto& r) { r.deleteSetting("s"); }, "R(a=1,A=2,b=3)"},
        {"rename second", [](auto& r) { r.renameSetting("a", "c", 2); }, "R(a=1,S(k=1),c=2,b=3)"},
        {"rename section", [](auto& r) { r.renameSetting("S", "T"); }, "R(a=1,T(k=1),A=2,b=3)"},
        {"rename missing", [](auto& r) { r.renameSetting("zz", "y"); }, "R(a=1,S(k=1),A=2,b=3)"},
        {"remove all below", [](auto& r) { r.enterSection("S"), r.removeAllMembers(); },
         "R(a=1,S(),A=2,b=3)"},
        {"remove all", [](auto& r) { r.removeAllMembers(); }, "R()"},
    };
    for (const auto& c : cases) {
        auto reader = loaded(text);
        c.op(*reader);
        reader->goToRoot();
        EXPECT_EQ(shape(*reader), c.tree) << c.what;
    }
}

TEST(Members, EditsAfterALoadKeepTheRestIntact) {
    // Removed nodes are reused by later additions; values read from the text (decoded
    // where they stood) and values set later must all stay as they are.
    auto reader = loaded("<R><A><x>&lt1&gt</x><B><y>2</y></B></A><k>a&ampb</k><C><z>3</z></C></R>");
    reader->deleteSetting("A");
    for (int i = 0; i < 40; ++i) {
        reader->enterSection("N" + std::to_string(i % 3));
        reader->saveSetting("v", Variant(i));
        reader->exitSection();
    }
    reader->renameSetting("k", "K");
    reader->enterSection("C");
    reader->saveSetting("z", "changed");
    reader->removeAllMembers();
    reader->saveSetting("w", "new");
    reader->goToRoot();
    EXPECT_EQ(shape(*reader), "R(K=a&b,C(w=new),N0(v=39),N1(v=37),N2(v=38))");
    auto back = loaded(reader->makeXML());
    EXPECT_EQ(shape(*back), shape(*reader));
    // Loading into the same reader reuses the old tree's storage.
    const std::string written = reader->makeXML();
    EXPECT_TRUE(reader->loadXML(written).toBool());
    EXPECT_EQ(reader->makeXML(), written);
    EXPECT_FALSE(reader->loadXML("<Q><a>1</a>").toBool());
    EXPECT_EQ(shape(*reader), "Q(a=1)");
}

TEST(Members, CountersOverflowPast32767) {
    auto withMembers = [](int n) {
        std::string text = "<R>";
        for (int i = 0; i < n; ++i) {
            text += "<k>v</k>";
        }
        return loaded(text + "</R>");
    };
    auto reader = withMembers(32767);
    EXPECT_EQ(reader->getOccurrances("K"), 32767);
    EXPECT_EQ(reader->listSections().items.size(), 1u);
    reader->deleteSetting("k", 32767);
    EXPECT_EQ(reader->getOccurrances("K"), 32766);

    reader = withMembers(32768);
    EXPECT_EQ(errorOf([&] { reader->getOccurrances("k"); }), 6);
    EXPECT_EQ(errorOf([&] { reader->listSections(); }), 6);
    EXPECT_EQ(errorOf([&] { reader->deleteSetting("k"); }), 6);
    // Choosing by Index still works: the scan stops at the chosen member.
    reader->renameSetting("k", "last", 32767);
    EXPECT_EQ(reader->getOccurrances("k"), 32767);
    EXPECT_EQ(reader->getSetting("last"), Variant("v"));
}

TEST(Identity, AnswersItsFourInterfacesAndIsRegistered) {
    auto reader = brisel::newNodeReader();
    for (const auto& iid : {brisel::IID_cNodeReader, brisel::IID_cNodeReader_1,
                            brisel::IID_cNodeReader_2, brisel::IID_cNodeReader_3}) {
        EXPECT_EQ(reader->queryInterface(iid), reader);
    }
    EXPECT_EQ(reader->queryInterface(platform::Guid("{1519F3A9-DAC2-46C9-B5E9-34B1C8F2F516}")),
              nullptr);
    auto created = platform::Registry::instance().createAs<brisel::INodeReader>(
        brisel::CLSID_cNodeReader.text(), brisel::IID_cNodeReader_3);
    ASSERT_NE(created, nullptr);
    EXPECT_NE(created, reader);
    // Class identifiers compare ignoring case.
    EXPECT_NE(platform::Registry::instance().create("{ccd0a8ea-971c-4cd1-b051-87f36c388834}"),
              nullptr);
}

// An empty "Entry" reads back as a setting, which enterSection counts after the sections:
// the numbers give it 0 so that the entries after it keep their places.
TEST(SectionNumbers, GiveEachSectionItsNumberAndEmptyOnesZero) {
    auto reader = brisel::newNodeReader();
    ASSERT_EQ(reader->loadXML("<R><Entry><A>1</A></Entry><entry></entry><Other><B>2</B></Other>"
                              "<ENTRY><A>3</A></ENTRY><Entry>text</Entry></R>"),
              Variant(true));
    EXPECT_EQ(brisel::sectionNumbers(*reader, "Entry"), (std::vector<int16_t>{1, 0, 2, 0}));
    ASSERT_TRUE(reader->enterSection("Entry", 2, false));
    EXPECT_EQ(reader->getSetting("A"), Variant("3"));
    EXPECT_TRUE(brisel::sectionNumbers(*reader, "Missing").empty());
}

}  // namespace
