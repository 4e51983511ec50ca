// URL value texts both ways, and the printed framing of the three formats.
#include "tools_common/PropertyFormat.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

using namespace Vantor_cfgmgr;

// Parses the JSON text and wraps the parsed value for urlValueText and PropertyPrinter. The text
// is not checked for parse errors here.
Ref<ValueGeneric> parse(const char* json)
{
    rapidjson::Document doc;
    doc.Parse(json);
    return Ref<ValueGeneric>(ValueGeneric::NewValueGeneric(&doc));
}

TEST(UrlValue, PrintsEachKind)
{
    // Strings are printed bare unless a blank at either end or a control character forces the \"
    // marker. Non-negative integers get '+', and arrays and objects get a leading backslash. For
    // example, 5 prints as "+5", and " lead" prints as \" lead".
    const struct {
        const char* json;
        const char* url;
    } cases[] = {
        {"\" lead\"", "\\\" lead\""},
        {"\"trail\\t\"", "\\\"trail\\t\""},
        {"\"plain text\"", "plain text"},
        {"\"\"", ""},
        {"5", "+5"},
        {"0", "+0"},
        {"18446744073709551615", "+18446744073709551615"},
        {"-5", "-5"},
        {"2.5", "2.5"},
        {"true", "true"},
        {"null", "null"},
        {"[1,\"a\"]", "\\[1,\"a\"]"},
        {"{\"k\":1}", "\\{\"k\":1}"},
        // Control characters never reach a line raw: no forged line.
        {"\"a\\nforged=1\"", "\\\"a\\nforged=1\""},
        {"\"cr\\rhere\"", "\\\"cr\\rhere\""},
        {"\"del\\u007f\"", "\\\"del\u007f\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        Ref<ValueGeneric> v = parse(c.json);
        ASSERT_TRUE(v);
        EXPECT_EQ(urlValueText(v.get()), c.url);
    }
}

TEST(UrlValue, ReadsBackWhatItPrints)
{
    const char* values[] = {"\" lead\"", "\"plain\"", "5", "-5", "-2.5", "[1,2]", "{\"k\":\"v\"}", "\"a=b\"",
                            "\"x\\ny\"", "\"\\t\""};
    for (const char* json : values) {
        SCOPED_TRACE(json);
        Ref<ValueGeneric> v = parse(json);
        Ref<ValueGeneric> back = parse(urlValueToJson(urlValueText(v.get())).c_str());
        ASSERT_TRUE(back);
        EXPECT_TRUE(back->IsEqualTo(v.get()));
    }
    // Anything without a marker is a string, even when it looks like JSON.
    EXPECT_EQ(urlValueToJson("true"), "\"true\"");
    EXPECT_EQ(urlValueToJson("  +7"), "7");
    EXPECT_EQ(urlValueToJson("\\x"), "\"\\\\x\"");
}

std::string printed(PropertyFormat_t format, bool noName)
{
    char* text = nullptr;
    size_t size = 0;
    // open_memstream collects the output in a heap buffer. text and size can be read only after
    // fclose, and the buffer must then be freed.
    FILE* out = open_memstream(&text, &size);
    Ref<ValueGeneric> a = parse("5");
    Ref<ValueGeneric> b = parse("{\"x\":[1]}");
    PropertyPrinter sut(out, format, noName);
    sut.Begin();
    sut.Entry("n.a", a.get());
    sut.Entry("b", b.get());
    // A null value is printed as null in every format.
    sut.Entry("gone", nullptr);
    sut.End();
    std::fclose(out);
    std::string result(text, size);
    std::free(text);
    return result;
}

TEST(PropertyPrinter, FramesEachFormat)
{
    EXPECT_EQ(printed(formatURL, false), "n.a=+5\nb=\\{\"x\":[1]}\ngone=null\n");
    EXPECT_EQ(printed(formatLineJSON, false), "{\"n.a\":5,\"b\":{\"x\":[1]},\"gone\":null}\n");
    EXPECT_EQ(printed(formatObjectJSON, false),
              "{\n\"n.a\": 5,\n\"b\": {\n    \"x\": [\n        1\n    ]\n},\n\"gone\": null\n}\n");
    EXPECT_EQ(printed(formatURL, true), "+5\n\\{\"x\":[1]}\nnull\n");
    // With noName set, the line-JSON format keeps its braces and commas but drops the names, so
    // its output is not an object.
    EXPECT_EQ(printed(formatLineJSON, true), "{5,{\"x\":[1]},null}\n");
}

} // namespace
