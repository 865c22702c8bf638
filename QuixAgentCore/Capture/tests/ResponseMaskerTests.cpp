#include "Capture/CaptureCredentials.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quix {
namespace {

CaptureCredentials secrets(std::vector<std::string> values)
{
    CaptureCredentials::HeaderFields headers;
    for (std::size_t i = 0; i < values.size(); ++i)
        headers.emplace_back("x-secret-" + std::to_string(i), values[i]);
    return CaptureCredentials(headers, {});
}

// Feeds the chunks, the last one final, and returns the joined output.
std::string maskAll(CaptureCredentials::ResponseMasker& masker, const std::vector<std::string>& chunks)
{
    std::string out;
    for (std::size_t i = 0; i < chunks.size(); ++i)
        out += masker.feed(chunks[i], i + 1 == chunks.size());
    return out;
}

TEST(ResponseMasker, MasksASecretSplitAcrossChunks)
{
    const std::string key = "sk-0123456789";
    CaptureCredentials::ResponseMasker masker(secrets({ key }));
    // The hold-back is 6 x 13 - 1 = 77 bytes.
    const std::string head = std::string(100, 'a') + "sk-0123";
    const std::string first = masker.feed(head, false);
    EXPECT_EQ(first, std::string(head.size() - 77, 'a'));
    const std::string rest = masker.feed("456789 tail", true);
    EXPECT_EQ(first + rest, std::string(100, 'a') + std::string(key.size(), '*') + " tail");
    EXPECT_EQ(masker.replacements(), 1);
}

TEST(ResponseMasker, MasksEscapedForms)
{
    struct Case {
        const char* name;
        std::string secret;
        std::string written;
    };
    const Case cases[] = {
        { "an escaped slash", "ab/cd", R"(ab\/cd)" },
        { "unicode escapes", "key-AB", R"(key-\u0041\u0042)" },
        { "a surrogate pair", "k\xF0\x9F\x94\x91y", R"(k\ud83d\udd11y)" },
        { "an escaped quote", "a\"b", R"(a\"b)" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CaptureCredentials::ResponseMasker masker(secrets({ c.secret }));
        const std::string body = "[" + c.written + "]";
        std::string masked(c.written.size() + 2, '*');
        masked.front() = '[';
        masked.back() = ']';
        EXPECT_EQ(masker.feed(body, true), masked);
        EXPECT_EQ(masker.replacements(), 1);
    }
}

TEST(ResponseMasker, CountsOccurrences)
{
    // A plain occurrence counts once, even with a backslash elsewhere.
    CaptureCredentials::ResponseMasker plain(secrets({ "secret-1" }));
    EXPECT_EQ(plain.feed(R"(secret-1 \n)", true), R"(******** \n)");
    EXPECT_EQ(plain.replacements(), 1);

    // A periodic secret counts once per start offset.
    CaptureCredentials::ResponseMasker periodic(secrets({ "aaa" }));
    EXPECT_EQ(periodic.feed("aaaa", true), "****");
    EXPECT_EQ(periodic.replacements(), 2);

    // An occurrence of the longer secret is one of the shorter one too.
    CaptureCredentials::ResponseMasker nested(secrets({ "abcdef", "bcd" }));
    EXPECT_EQ(nested.feed("xabcdefx", true), "x******x");
    EXPECT_EQ(nested.replacements(), 2);

    // A broken escape or a lone surrogate is no match.
    CaptureCredentials::ResponseMasker broken(secrets({ "ab" }));
    EXPECT_EQ(broken.feed(R"(\u00zz a\qb \udc00)", true), R"(\u00zz a\qb \udc00)");
    EXPECT_EQ(broken.replacements(), 0);
}

TEST(ResponseMasker, ReleasesEveryByteExactlyOnce)
{
    const std::string body = "data: {\"echo\":\"sk-live-secret\"}\n\n" + std::string(500, 'x') + "sk-live-secret";
    for (std::size_t step : { 1u, 7u, 64u, 1000u }) {
        SCOPED_TRACE(step);
        CaptureCredentials::ResponseMasker masker(secrets({ "sk-live-secret" }));
        std::vector<std::string> chunks;
        for (std::size_t at = 0; at < body.size(); at += step)
            chunks.push_back(body.substr(at, step));
        chunks.push_back("");
        const std::string out = maskAll(masker, chunks);
        ASSERT_EQ(out.size(), body.size());
        EXPECT_EQ(out, "data: {\"echo\":\"**************\"}\n\n" + std::string(500, 'x') + "**************");
        EXPECT_EQ(masker.replacements(), 2);
    }
}

TEST(ResponseMasker, PassesThroughWithoutSecrets)
{
    CaptureCredentials::ResponseMasker masker(CaptureCredentials {});
    EXPECT_EQ(masker.feed("abc", false), "abc");
    EXPECT_EQ(masker.feed("", true), "");
    EXPECT_EQ(masker.replacements(), 0);
}

// However a body is cut into chunks, the masked stream and the count are the
// ones of the whole body masked at once: occurrences that start in the bytes
// held back, or run across any number of chunk ends, are found exactly once.
TEST(ResponseMasker, AnyCuttingOfTheBodyMasksAsTheWholeBodyDoes)
{
    const CaptureCredentials credentials = secrets({ "k/\"é-9", "aaa", "k/\"é" });
    // Pieces that build plain, escaped and broken forms of the secrets.
    const std::vector<std::string> pieces { "k/\"é-9", "k\\/\\\"\\u00e9-9", "k\\/\\\"\\u00E9", "aaaa", "a\\u0061a",
        "\\n", "\\u00e", "k/", "\\", "é", "-9", "x", " ", "\\ud83d\\ude00", "\"" };
    std::uint64_t state = 7;
    const auto next = [&](std::uint64_t bound) {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        return (state >> 33) % bound;
    };
    for (int round = 0; round < 300; ++round) {
        std::string body;
        const std::uint64_t count = 1 + next(40);
        for (std::uint64_t i = 0; i < count; ++i)
            body += pieces[next(pieces.size())];
        CaptureCredentials::ResponseMasker whole(credentials);
        const std::string expected = whole.feed(body, true);

        CaptureCredentials::ResponseMasker streamed(credentials);
        std::string out;
        for (std::size_t at = 0; at < body.size();) {
            const std::size_t size = std::min<std::size_t>(next(4) == 0 ? next(40) : next(6), body.size() - at);
            out += streamed.feed(std::string_view(body).substr(at, size), false);
            at += size;
        }
        out += streamed.feed({}, true);
        ASSERT_EQ(out, expected) << "round " << round << ": " << body;
        ASSERT_EQ(streamed.replacements(), whole.replacements()) << "round " << round << ": " << body;
    }
}

} // namespace
} // namespace quix
