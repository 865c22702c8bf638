#include "Values/Digest.h"

#include "QuixTestSupport/TempDir.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace quix {
namespace {

constexpr const char* emptyDigest = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
constexpr const char* abcDigest = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
constexpr const char* millionADigest = "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0";

TEST(SHA256Hex, PublishedTestVectors)
{
    struct Case { const char* name; std::string input; const char* digest; };
    const Case cases[] = {
        { "empty", "", emptyDigest },
        { "abc", "abc", abcDigest },
        { "448-bit message", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
            "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1" },
        { "896-bit message",
            "abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu",
            "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1" },
        { "a million a", std::string(1'000'000, 'a'), millionADigest },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(sha256Hex(c.input), c.digest);
    }
}

TEST(SHA256Hex, HashesEveryByteIncludingNUL)
{
    EXPECT_NE(sha256Hex(std::string("a\0b", 3)), sha256Hex("a"));
    EXPECT_EQ(sha256Hex(std::string(1, '\0')), "6e340b9cffb37a989ca544e6bb780a2c78901d3fb33738768511a30617afa01d");
}

TEST(SHA256Hex, AgreesWithSha256sum)
{
    test::TempDir dir;
    std::string bytes;
    for (int i = 0; i < 70'000; ++i)
        bytes.push_back(static_cast<char>((i * 131) % 256));
    auto file = dir.write("data.bin", bytes);

    std::FILE* pipe = ::popen(("sha256sum '" + file.string() + "'").c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    char output[65] {};
    size_t count = std::fread(output, 1, 64, pipe);
    ASSERT_EQ(::pclose(pipe), 0);
    ASSERT_EQ(count, 64u);
    EXPECT_EQ(sha256Hex(bytes), std::string(output, 64));
}

TEST(StreamingSHA256, NewDigestIsTheDigestOfNothing)
{
    EXPECT_EQ(StreamingSHA256().hexDigest(), emptyDigest);
}

TEST(StreamingSHA256, PiecesGiveTheDigestOfTheirConcatenation)
{
    struct Case { const char* name; std::vector<std::string> pieces; const char* digest; };
    const Case cases[] = {
        { "ab then c", { "ab", "c" }, abcDigest },
        { "empty pieces around", { "", "a", "", "bc", "" }, abcDigest },
        { "uneven pieces of a million a",
            { std::string(1, 'a'), std::string(63, 'a'), std::string(65, 'a'), std::string(999'871, 'a') },
            millionADigest },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StreamingSHA256 digest;
        for (const auto& piece : c.pieces)
            digest.update(piece);
        EXPECT_EQ(digest.hexDigest(), c.digest);
    }
}

TEST(StreamingSHA256, HexDigestLeavesTheRunningDigestUsable)
{
    StreamingSHA256 digest;
    digest.update("ab");
    EXPECT_EQ(digest.hexDigest(), sha256Hex("ab"));
    EXPECT_EQ(digest.hexDigest(), sha256Hex("ab"));
    digest.update("c");
    EXPECT_EQ(digest.hexDigest(), abcDigest);
}

TEST(StreamingSHA256, ACopyContinuesIndependently)
{
    StreamingSHA256 original;
    original.update("a");
    StreamingSHA256 copy(original);
    copy.update("bc");
    original.update("xyz");
    EXPECT_EQ(copy.hexDigest(), abcDigest);
    EXPECT_EQ(original.hexDigest(), sha256Hex("axyz"));

    StreamingSHA256 assigned;
    assigned.update("ignored");
    assigned = copy;
    copy.update("more");
    EXPECT_EQ(assigned.hexDigest(), abcDigest);

    StreamingSHA256 moved(std::move(assigned));
    EXPECT_EQ(moved.hexDigest(), abcDigest);
}

TEST(LengthPrefixed, PrefixesTheByteCountOfTheFirstText)
{
    struct Case { const char* name; std::string a; std::string b; std::string key; };
    const Case cases[] = {
        { "two texts", "ab", "cd", "2:abcd" },
        { "boundary after two", "ab", "c", "2:abc" },
        { "boundary after one", "a", "bc", "1:abc" },
        { "empty first", "", "x", "0:x" },
        { "both empty", "", "", "0:" },
        { "bytes, not characters", "\xC3\xA9", "", "2:\xC3\xA9" },
        { "ten or more bytes", "0123456789", "z", "10:0123456789z" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(lengthPrefixed(c.a, c.b), c.key);
    }
}

} // namespace
} // namespace quix
