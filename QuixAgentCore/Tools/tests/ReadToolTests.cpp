#include "Tools/ReadTool.h"

#include "Tools/BlockingWorkExecutor.h"
#include "Tools/FileToolContext.h"
#include "Tools/tests/ToolTestSupport.h"
#include "Concurrency/Cancelled.h"
#include "Values/Base64.h"
#include "QuixTestSupport/Matchers.h"
#include "QuixTestSupport/TempDir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>

using namespace quix;
using quix::test::resultText;
using quix::test::TempDir;
using quix::test::ThrowsAgentError;
namespace fs = std::filesystem;

namespace {

// A 2x1 RGB PNG, made by hand: signature, IHDR, IDAT, IEND.
const std::string tinyPNG("\x89\x50\x4E\x47\x0D\x0A\x1A\x0A\x00\x00\x00\x0D\x49\x48\x44\x52\x00\x00\x00\x02\x00\x00\x00\x01\x08\x02\x00\x00\x00\x7B\x40\xE8\xDD\x00\x00\x00\x0F\x49\x44\x41\x54\x78\x9C\x63\xF8\xCF\xC0\xC0\xF0\x9F\x01\x00\x07\xFF\x01\xFF\x01\x7F\x89\xA7\x00\x00\x00\x00\x49\x45\x4E\x44\xAE\x42\x60\x82", 72);

class ReadToolTest : public ::testing::Test {
protected:
    JSON read(JSON arguments) const { return ReadTool::run(cancellation, context(), arguments); }
    JSON readPath(const std::string& path, std::optional<std::int64_t> offset = std::nullopt, std::optional<std::int64_t> limit = std::nullopt) const
    {
        JSON arguments = JSON::makeObject({ { "path", JSON(path) } });
        if (offset)
            JSON::setMember(arguments, "offset", JSON(*offset));
        if (limit)
            JSON::setMember(arguments, "limit", JSON(*limit));
        return read(arguments);
    }
    [[nodiscard]] FileToolContext context() const { return { folder.path(), { folder.path() } }; }
    [[nodiscard]] std::string real(const std::string& name) const { return fs::weakly_canonical(folder.path() / name).string(); }

    TempDir folder;
    BlockingWorkCancellation cancellation;
};

} // namespace

TEST_F(ReadToolTest, SelectsLinesAndSaysWhenMoreRemain)
{
    folder.write("abc.txt", "a\nb\nc\n");
    const JSON result = readPath("abc.txt", 2, 1);
    EXPECT_EQ(resultText(result), "b\n[Truncated. 4 total lines; read another range.]");
    EXPECT_FALSE(quix::test::resultIsError(result));
    EXPECT_EQ(JSON::member(result, "stats"), JSON::makeObject({ { "path", JSON(real("abc.txt")) }, { "line", JSON(2) }, { "lastLine", JSON(2) } }));
}

TEST_F(ReadToolTest, ReadsAWholeFileWithoutANote)
{
    folder.write("two.txt", "first\nsecond");
    const JSON result = readPath("two.txt");
    EXPECT_EQ(resultText(result), "first\nsecond");
    EXPECT_EQ(JSON::member(JSON::member(result, "stats"), "lastLine"), JSON(2));

    // A final line feed makes the empty line after it the last line shown.
    folder.write("ended.txt", "first\n");
    EXPECT_EQ(JSON::member(JSON::member(readPath("ended.txt"), "stats"), "lastLine"), JSON(2));
}

TEST_F(ReadToolTest, EmptyFileAndOffsetPastTheEndGiveEmptyText)
{
    folder.write("empty.txt", "");
    const JSON empty = readPath("empty.txt");
    EXPECT_EQ(resultText(empty), "");
    EXPECT_EQ(JSON::member(empty, "stats"), JSON::makeObject({ { "path", JSON(real("empty.txt")) } }));

    folder.write("short.txt", "a\nb\n");
    const JSON beyond = readPath("short.txt", 10);
    EXPECT_EQ(resultText(beyond), "");
    EXPECT_EQ(JSON::member(beyond, "stats"), JSON::makeObject({ { "path", JSON(real("short.txt")) } }));
}

TEST_F(ReadToolTest, AFileThatReportsNoSizeIsReadToItsEnd)
{
    // The kernel's pseudo files report a size of 0 and have content.
    const JSON status = readPath("/proc/self/status");
    EXPECT_TRUE(resultText(status).starts_with("Name:")) << resultText(status);
    EXPECT_NE(resultText(status).find("\nPid:"), std::string::npos);
    EXPECT_EQ(JSON::member(JSON::member(status, "stats"), "line"), JSON(1));

    // Longer than the first bytes looked at, so the rest is read in chunks.
    const std::string mappings = resultText(readPath("/proc/self/smaps", 1, 10'000));
    EXPECT_GT(mappings.size(), 4'100u);
    EXPECT_LE(mappings.size(), 32'768u + 100u);
}

TEST_F(ReadToolTest, CutsALongLineAt32KiB)
{
    folder.write("long.txt", std::string(100'000, 'x'));
    const JSON result = readPath("long.txt");
    EXPECT_EQ(resultText(result), std::string(32'768, 'x') + "\n[Truncated. 1 total lines; read another range.]");
    EXPECT_EQ(JSON::member(JSON::member(result, "stats"), "lastLine"), JSON(1));
}

TEST_F(ReadToolTest, ACharacterCutAtTheLimitDisappears)
{
    folder.write("cut.txt", std::string(32'767, 'x') + "\xE2\x82\xAC" + "tail");
    const JSON result = readPath("cut.txt");
    EXPECT_EQ(resultText(result), std::string(32'767, 'x') + "\n[Truncated. 1 total lines; read another range.]");
}

TEST_F(ReadToolTest, CarriageReturnsCountForDisplayLinesOnly)
{
    // Selection counts line feeds: line 1 is "a\rb", line 2 is "c". The
    // lone carriage return ends a display line.
    folder.write("cr.txt", "a\rb\r\nc");
    const JSON second = readPath("cr.txt", 2, 1);
    EXPECT_EQ(resultText(second), "c");
    EXPECT_EQ(JSON::member(JSON::member(second, "stats"), "line"), JSON(3));
    const JSON first = readPath("cr.txt", 1, 1);
    EXPECT_EQ(JSON::member(JSON::member(first, "stats"), "line"), JSON(1));
    EXPECT_EQ(JSON::member(JSON::member(first, "stats"), "lastLine"), JSON(2));
}

TEST_F(ReadToolTest, MultiByteTextAcrossChunksAndNulBytesAreText)
{
    std::string text;
    while (text.size() < 200'000)
        text += "\xE2\x82\xAC\n";
    folder.write("euros.txt", text);
    EXPECT_EQ(resultText(readPath("euros.txt", 1, 2)), "\xE2\x82\xAC\n\xE2\x82\xAC\n[Truncated. " + std::to_string(text.size() / 4 + 1) + " total lines; read another range.]");

    folder.write("nul.txt", std::string("a\0b", 3));
    EXPECT_EQ(resultText(readPath("nul.txt")), std::string("a\0b", 3));
}

TEST_F(ReadToolTest, RefusesBinaryAndBadArguments)
{
    const std::string binary = "read accepts UTF-8 text and images (jpg, png, gif, webp, bmp); other binary contents are not decoded";
    folder.write("bad-end.txt", std::string(70'000, 'a') + "\xFF");
    folder.write("cut-end.txt", "abc\xE2\x82");
    folder.write("ok.txt", "ok");
    fs::create_directories(folder.path() / "dir");
    struct Case {
        const char* name;
        JSON arguments;
        const char* code;
        std::string message;
    };
    const Case cases[] = {
        { "invalid byte at the end", JSON::makeObject({ { "path", JSON("bad-end.txt") } }), "binary_file", binary },
        { "file ends inside a character", JSON::makeObject({ { "path", JSON("cut-end.txt") } }), "binary_file", binary },
        { "missing file", JSON::makeObject({ { "path", JSON("nope.txt") } }), "file_unavailable", "Cannot open " + real("nope.txt") },
        { "folder", JSON::makeObject({ { "path", JSON("dir") } }), "not_regular_file", "Only regular files can be read" },
        { "no path", JSON::Object {}, "invalid_params", "Invalid path" },
        { "null path", JSON::makeObject({ { "path", JSON(nullptr) } }), "invalid_params", "Invalid path" },
        { "offset 0", JSON::makeObject({ { "path", JSON("ok.txt") }, { "offset", JSON(0) } }), "tool_arguments", "Line offset and limit must be positive" },
        { "limit 0", JSON::makeObject({ { "path", JSON("ok.txt") }, { "limit", JSON(0) } }), "tool_arguments", "Line offset and limit must be positive" },
        { "limit over 10,000", JSON::makeObject({ { "path", JSON("ok.txt") }, { "limit", JSON(10'001) } }), "invalid_range", "Invalid numeric range" },
        { "fractional offset", JSON::makeObject({ { "path", JSON("ok.txt") }, { "offset", JSON(1.5) } }), "invalid_range", "Invalid numeric range" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_THAT([&] { (void)read(c.arguments); }, ThrowsAgentError(c.code, c.message));
    }
}

TEST_F(ReadToolTest, StopsAtTheCancellationCheck)
{
    folder.write("big.txt", std::string(300'000, 'a'));
    BlockingWorkCancellation cancelled;
    cancelled.cancel();
    EXPECT_THROW((void)ReadTool::run(cancelled, context(), JSON::makeObject({ { "path", JSON("big.txt") } })), Cancelled);
}

TEST_F(ReadToolTest, ReadsAnImageWhateverItsName)
{
    folder.write("picture.txt", tinyPNG);
    const JSON result = readPath("picture.txt");
    const JSON::Array& content = JSON::arrayElements(JSON::member(result, "content"));
    ASSERT_EQ(content.size(), 2u);
    EXPECT_EQ(content[0], JSON::makeObject({ { "type", JSON("text") }, { "text", JSON("Read image file [image/png]") } }));
    EXPECT_EQ(JSON::member(content[1], "type"), JSON("image"));
    EXPECT_EQ(JSON::member(content[1], "mimeType"), JSON("image/png"));
    EXPECT_EQ(JSON::member(content[1], "data"), JSON(base64Encoded(tinyPNG)));
    EXPECT_EQ(JSON::member(result, "isError"), JSON(false));
    EXPECT_EQ(JSON::member(result, "stats"), JSON::makeObject({ { "path", JSON(real("picture.txt")) } }));
}

TEST_F(ReadToolTest, AnImageThatCannotBeConvertedAnswersWithText)
{
    // A BMP header the signature check accepts, with no pixels behind it.
    std::string bmp = "BM";
    bmp += std::string("\x00\x00\x00\x00", 4) + std::string(4, '\0') + std::string("\x36\x00\x00\x00", 4);
    bmp += std::string("\x28\x00\x00\x00", 4) + std::string("\x02\x00\x00\x00", 4) + std::string("\x02\x00\x00\x00", 4);
    bmp += std::string("\x01\x00", 2) + std::string("\x18\x00", 2) + std::string(24, '\0');
    folder.write("image.bmp", bmp);
    const JSON result = readPath("image.bmp");
    EXPECT_EQ(resultText(result), "Read image file [image/bmp]\n[Image omitted: could not be converted to a supported inline image format.]");
    EXPECT_FALSE(quix::test::resultIsError(result));
}

TEST_F(ReadToolTest, RefusesAnImageOver16MiB)
{
    folder.write("huge.png", tinyPNG + std::string(16'777'216, '\0'));
    EXPECT_THAT([&] { (void)readPath("huge.png"); }, ThrowsAgentError("file_too_large", "File exceeds the supported size limit"));
}
