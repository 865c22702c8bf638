#include "Platform/UI/AttributedString.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace quix::app {
namespace {

using StringRun = AttributedString::Run;

TextAttributes withFont(const Font& font)
{
    TextAttributes attributes;
    attributes.font = font;
    return attributes;
}

TextAttributes withColor(const Color& color)
{
    TextAttributes attributes;
    attributes.foregroundColor = color;
    return attributes;
}

TEST(AttributedString, CountsUtf16UnitsAndGivesBackUtf8)
{
    // "é" is one unit, the emoji two (a surrogate pair).
    const AttributedString string("é😀a");
    EXPECT_EQ(string.length(), 4u);
    EXPECT_EQ(string.string(), "é😀a");
    EXPECT_EQ(string.utf16(), u"é😀a");
    EXPECT_TRUE(AttributedString().isEmpty());
    EXPECT_TRUE(AttributedString().runs().empty());
}

TEST(AttributedString, AttributesSplitAndMergeRuns)
{
    const Font body = Font::systemFont(13);
    const Font bold = Font::systemFont(13, FontWeight::Bold);
    AttributedString string("Hello, world", withFont(body));
    string.addAttributes(withFont(bold), { 7, 5 });
    string.addAttributes(withColor(Color::srgb(1, 0, 0)), { 0, 9 });

    TextAttributes boldRed = withFont(bold);
    boldRed.foregroundColor = Color::srgb(1, 0, 0);
    TextAttributes bodyRed = withFont(body);
    bodyRed.foregroundColor = Color::srgb(1, 0, 0);
    const std::vector<StringRun> expected {
        { { 0, 7 }, bodyRed },
        { { 7, 2 }, boldRed },
        { { 9, 3 }, withFont(bold) },
    };
    EXPECT_EQ(string.runs(), expected);

    TextRange effective;
    EXPECT_EQ(string.attributes(8, &effective), boldRed);
    EXPECT_EQ(effective, (TextRange { 7, 2 }));

    // Setting the same attributes everywhere leaves one run.
    string.setAttributes(withFont(body), { 0, 12 });
    EXPECT_EQ(string.runs(), (std::vector<StringRun> { { { 0, 12 }, withFont(body) } }));
}

TEST(AttributedString, CarriesEveryKindOfAttribute)
{
    TextAttributes attributes;
    attributes.font = Font::monospacedSystemFont(12);
    attributes.foregroundColor = Color::srgb(0, 0, 1);
    attributes.kern = 0.5;
    attributes.backgroundColor = Color::srgb(1, 1, 0);
    attributes.link = "https://example.com/a";
    attributes.strikethrough = true;
    ParagraphStyle style;
    style.lineBreakMode = LineBreakMode::TruncatingMiddle;
    style.minimumLineHeight = 20;
    style.maximumLineHeight = 20;
    attributes.paragraphStyle = style;
    attributes.custom["quix.inputID"] = std::string("call_1");
    attributes.custom["quix.depth"] = std::int64_t { 2 };

    AttributedString string("plain ");
    string.append(AttributedString("styled", attributes));
    EXPECT_EQ(string.runs().size(), 2u);
    const TextAttributes& read = string.attributes(6);
    EXPECT_EQ(read, attributes);
    EXPECT_EQ(read.paragraphStyle->lineBreakMode, LineBreakMode::TruncatingMiddle);
    EXPECT_EQ(std::get<std::string>(read.custom.at("quix.inputID")), "call_1");
    EXPECT_FALSE(string.attributes(0).link.has_value());

    // Adding a custom key keeps the others and the rest of the attributes.
    TextAttributes more;
    more.custom["quix.depth"] = std::int64_t { 3 };
    string.addAttributes(more, { 6, 6 });
    EXPECT_EQ(std::get<std::int64_t>(string.attributes(6).custom.at("quix.depth")), 3);
    EXPECT_EQ(std::get<std::string>(string.attributes(6).custom.at("quix.inputID")), "call_1");
    EXPECT_EQ(string.attributes(6).link, "https://example.com/a");
}

TEST(AttributedString, SubstringKeepsTheRunsInside)
{
    AttributedString string("abc", withColor(Color::srgb(1, 0, 0)));
    string.append(AttributedString("def", withColor(Color::srgb(0, 1, 0))));
    const AttributedString middle = string.substring({ 2, 2 });
    EXPECT_EQ(middle.string(), "cd");
    EXPECT_EQ(middle.runs(),
        (std::vector<StringRun> { { { 0, 1 }, withColor(Color::srgb(1, 0, 0)) }, { { 1, 1 }, withColor(Color::srgb(0, 1, 0)) } }));
    EXPECT_TRUE(string.substring({ 6, 0 }).isEmpty());
}

TEST(AttributedString, RefusesRangesBeyondTheEndAndChangesNothing)
{
    AttributedString string("abc");
    const AttributedString before = string;
    EXPECT_THROW(string.addAttributes(withColor(Color::black()), { 2, 2 }), std::out_of_range);
    EXPECT_THROW(string.setAttributes(withColor(Color::black()), { 4, 0 }), std::out_of_range);
    EXPECT_THROW((void)string.substring({ 1, 3 }), std::out_of_range);
    EXPECT_THROW((void)string.attributes(3), std::out_of_range);
    EXPECT_EQ(string, before);
}

} // namespace
} // namespace quix::app
