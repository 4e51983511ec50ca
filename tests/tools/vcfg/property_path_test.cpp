// Property path parsing and writing.
#include "tools_common/PropertyPath.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace {

using Vantor_cfgmgr::PropertyPath;

struct ParseCase {
    const char* text;
    std::vector<std::string> components;
};

TEST(PropertyPath, ParsesComponents)
{
    const ParseCase cases[] = {
        {"a.b.c", {"a", "b", "c"}},
        {"\"x.y\".c", {"x.y", "c"}},
        {"a\\.b", {"a.b"}},
        {"  a . b ", {"a", "b"}},
        {"\"q\\\"uote\" . z", {"q\"uote", "z"}},
        {"\"\\u00e9t\\u00e9\"", {"\xc3\xa9t\xc3\xa9"}},
        {"a\\\\b", {"a\\b"}},
        {"", {}},
        {"a.", {"a"}},
    };
    for (const ParseCase& c : cases) {
        SCOPED_TRACE(c.text);
        PropertyPath sut(c.text);
        ASSERT_EQ(sut.Size(), c.components.size());
        for (size_t i = 0; i < c.components.size(); ++i) {
            EXPECT_EQ(sut.Component(i), c.components[i]);
        }
    }
}

TEST(PropertyPath, RefusesMalformedText)
{
    const struct {
        const char* text;
        const char* message;
    } cases[] = {
        {"\"a\"b", "Missing '.' separator in subtree ID"},
        {"\"abc", "Missing end-quote in subtree ID"},
        {"x.\"unterminated\\\"", "Missing end-quote in subtree ID"},
        {"\"bad\\escape\"", "Parse error in subtree ID"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        PropertyPath sut;
        try {
            sut.AddPropertyId(c.text);
            // Reached only if AddPropertyId returns normally; each malformed text must throw
            // std::invalid_argument with exactly the message listed.
            ADD_FAILURE() << "no exception";
        } catch (const std::invalid_argument& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
    }
}

TEST(PropertyPath, WritesQuotedOnlyWhereNeeded)
{
    PropertyPath sut("\"a.b\".c");
    EXPECT_EQ(sut.ToString(), "\"a.b\".c");
    PropertyPath quote("\"say \\\"hi\\\"\".plain");
    EXPECT_EQ(quote.ToString(), "\"say \\\"hi\\\"\".plain");

    rapidjson::StringBuffer middle;
    PropertyPath three("a.b.c");
    // Writes the components from index 1 to index 1, both included, with nothing around them; for
    // "a.b.c" that is just "b".
    three.Write(middle, 1, 1);
    EXPECT_STREQ(middle.GetString(), "b");

    // Writing and reading back gives the same components.
    PropertyPath back(sut.ToString().c_str());
    ASSERT_EQ(back.Size(), 2u);
    EXPECT_EQ(back.Component(0), "a.b");
}

TEST(PropertyPath, WritesEveryComponentSoItReadsBackTheSame)
{
    const struct {
        const char* component;
        const char* written;
    } cases[] = {
        { "plain", "plain" },
        { " lead", "\" lead\"" }, // a bare component loses its blanks
        { "trail\t", "\"trail\\t\"" },
        { "both ", "\"both \"" },
        { "a=b", "\"a=b\"" }, // URL format splits name and value at "="
        { "line\nbreak", "\"line\\nbreak\"" },
        { "in side", "in side" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.component);
        PropertyPath sut;
        sut.AddComponent("top");
        sut.AddComponent(c.component);
        EXPECT_EQ(sut.ToString(), std::string("top.") + c.written);
        PropertyPath back(sut.ToString().c_str());
        ASSERT_EQ(back.Size(), 2u);
        EXPECT_EQ(back.Component(1), c.component);
    }
}

TEST(PropertyPath, WriteRangeChecks)
{
    PropertyPath empty;
    rapidjson::StringBuffer buffer;
    // An empty path with the range 0 to kToLast writes nothing and does not throw.
    EXPECT_NO_THROW(empty.Write(buffer, 0, PropertyPath::kToLast));
    EXPECT_EQ(buffer.GetSize(), 0u);

    PropertyPath sut("a.b");
    EXPECT_THROW(sut.Write(buffer, 2, PropertyPath::kToLast), std::out_of_range);
    // On a two-component path, a first index of 2 or a last index of 2 is out of range. Each pop
    // removes one component, and the third pop returns false because nothing is left.
    EXPECT_THROW(sut.Write(buffer, 0, 2), std::out_of_range);
    EXPECT_TRUE(sut.PopPropertyId());
    EXPECT_TRUE(sut.PopPropertyId());
    EXPECT_FALSE(sut.PopPropertyId());
}

} // namespace
