#include "History/ContentSearch.h"

#include "QuixTestSupport/Matchers.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quix {
namespace {

using test::ThrowsAgentError;

JSON paramsOf(std::initializer_list<std::pair<std::string, JSON>> members) { return JSON::makeObject(members); }

std::string failureOf(const std::function<void()>& read)
{
    try {
        read();
    } catch (const AgentError& error) {
        return error.code + ": " + error.message;
    }
    return "<accepted>";
}

TEST(ContentSearch, SearchParametersAreCheckedInOrder)
{
    struct Case {
        const char* name;
        JSON params;
        std::string expected;
    };
    const std::string long257(257, 'a');
    const std::vector<Case> cases {
        { "nothing", JSON(), "<accepted>" },
        { "start null", paramsOf({ { "start", JSON() } }), "<accepted>" },
        { "start 100000", paramsOf({ { "start", JSON(100000) } }), "<accepted>" },
        { "start 100001", paramsOf({ { "start", JSON(100001) } }), "invalid_range: Invalid numeric range" },
        { "start negative", paramsOf({ { "start", JSON(-1) } }), "invalid_range: Invalid numeric range" },
        { "start fraction", paramsOf({ { "start", JSON(1.5) } }), "invalid_range: Invalid numeric range" },
        { "start text", paramsOf({ { "start", JSON("1") } }), "invalid_range: Invalid numeric range" },
        { "query of 256", paramsOf({ { "query", JSON(std::string(256, 'a')) } }), "<accepted>" },
        { "query of 257", paramsOf({ { "query", JSON(long257) } }), "search_limit: Search query too long" },
        // 256 user-perceived characters of two code points each.
        { "query of 256 clusters", paramsOf({ { "query", JSON([] {
              std::string text;
              for (int i = 0; i < 256; ++i)
                  text += "e\xCC\x81";
              return text;
          }()) } }),
            "<accepted>" },
        { "the range before the length", paramsOf({ { "query", JSON(long257) }, { "start", JSON(-1) } }),
            "invalid_range: Invalid numeric range" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(failureOf([&] { (void)ContentSearch::searchParams(c.params); }), c.expected);
    }
}

TEST(ContentSearch, SearchParametersReadTheirDefaults)
{
    const auto plain = ContentSearch::searchParams(paramsOf({ { "query", JSON(7) }, { "knownRevision", JSON("r") } }));
    EXPECT_EQ(plain.query, "");
    EXPECT_EQ(plain.start, 0);
    EXPECT_FALSE(plain.retained);
    // Known revisions count only with `retained`, which must be exactly true.
    EXPECT_EQ(plain.knownRevision, std::nullopt);
    EXPECT_FALSE(ContentSearch::searchParams(paramsOf({ { "retained", JSON(1) } })).retained);
    const auto retained = ContentSearch::searchParams(paramsOf({ { "retained", JSON(true) }, { "knownRevision", JSON("r") },
        { "knownIncarnation", JSON("e") }, { "start", JSON(3) } }));
    EXPECT_TRUE(retained.retained);
    EXPECT_EQ(retained.knownRevision, "r");
    EXPECT_EQ(retained.knownIncarnation, "e");
    EXPECT_EQ(retained.start, 3);
}

TEST(ContentSearch, PageParametersAreCheckedInOrder)
{
    struct Case {
        const char* name;
        JSON params;
        std::string expected;
    };
    const std::string runtime = "history_changed: The conversation runtime changed; validate the retained selection";
    const std::string range = "invalid_range: Invalid numeric range";
    const std::vector<Case> cases {
        { "nothing", JSON(), "<accepted>" },
        { "this incarnation", paramsOf({ { "incarnation", JSON("epoch-1") } }), "<accepted>" },
        { "another incarnation", paramsOf({ { "incarnation", JSON("epoch-0") } }), runtime },
        { "an incarnation that is not text reads as absent", paramsOf({ { "incarnation", JSON(1) } }), "<accepted>" },
        { "incarnation before range", paramsOf({ { "incarnation", JSON("x") }, { "first", JSON(-1) } }), runtime },
        { "first out of range", paramsOf({ { "first", JSON(100001) } }), range },
        { "last out of range", paramsOf({ { "last", JSON(-1) } }), range },
        { "index out of range", paramsOf({ { "index", JSON(2.5) } }), range },
        { "offset at its limit", paramsOf({ { "offset", JSON(134217728) } }), "<accepted>" },
        { "offset beyond its limit", paramsOf({ { "offset", JSON(134217729) } }), range },
        { "a digest without incarnation", paramsOf({ { "digest", JSON("d") } }), runtime },
        { "a digest with incarnation", paramsOf({ { "digest", JSON("d") }, { "incarnation", JSON("epoch-1") } }), "<accepted>" },
        { "range before the digest", paramsOf({ { "digest", JSON("d") }, { "offset", JSON(-1) } }), range },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(failureOf([&] { (void)ContentSearch::pageParams(c.params, "epoch-1"); }), c.expected);
    }
    const auto defaults = ContentSearch::pageParams(JSON(), "epoch-1");
    EXPECT_EQ(defaults.first, 1);
    EXPECT_EQ(defaults.last, 0);
    EXPECT_EQ(defaults.index, 1);
    EXPECT_EQ(defaults.offset, 0);
    EXPECT_EQ(defaults.revision, "");
    EXPECT_EQ(defaults.digest, std::nullopt);
}

TEST(ContentSearch, TheRevisionCountsRowsHeldAndIndexed)
{
    EXPECT_EQ(ContentSearch::revision(0, 0, 0, 0), "0:0");
    EXPECT_EQ(ContentSearch::revision(3, 5, 0, 0), "3:5");
    EXPECT_EQ(ContentSearch::revision(3, 5, 10, 20), "13:25");
}

// The rows of a search table, held in memory.
class Rows final : public RetainedContent::HistorySource {
public:
    explicit Rows(std::vector<std::string> texts) : texts_(std::move(texts)) { }
    [[nodiscard]] std::size_t rowCount() const override { return texts_.size(); }
    void openJournal() override { }
    void closeJournal() noexcept override { }
    void loadOlderRows(std::size_t, std::size_t, const std::function<void()>&) override { }
    [[nodiscard]] RetainedContent::RowMessage historyMessage(std::size_t position) override
    {
        RetainedContent::RowMessage message;
        message.id = "m" + std::to_string(position + 1);
        message.role = "user";
        message.content.push_back(JSON::makeObject({ { "type", JSON("text") }, { "text", JSON(texts_[position]) } }));
        return message;
    }
    void releaseLoadedRows() override { }

private:
    std::vector<std::string> texts_;
};

TEST(ContentSearch, MatchesIgnoreCaseInAsciiAndOtherRowsAlike)
{
    const std::string big = std::string(1 << 20, 'x') + "NEEDLE" + std::string(3, 'y');
    Rows rows({
        "needle Needle NEEDLE nEEDLe", // 1: four, every case
        "aaaa", // 2: "AA" counts 2, not 3
        "@[`{ AZaz", // 3: the bytes next to the letters keep their case
        "Ärger ärger ÄRGER", // 4: not ASCII
        "Kelvin 5 K and k", // 5: the Kelvin sign folds to k
        "ſome long s", // 6: long s folds to s
        big, // 7: a row longer than one read of rows
        "tail needle", // 8
    });
    const auto content = RetainedContent::make({ 1, "1:1" }, rows, [] { });
    struct Case {
        const char* query;
        std::vector<std::pair<std::int64_t, std::int64_t>> hits; // position, count
    };
    const std::vector<Case> cases {
        { "NEEDLE", { { 1, 4 }, { 7, 1 }, { 8, 1 } } },
        { "AA", { { 2, 2 } } },
        { "@[", { { 3, 1 } } },
        { "`{", { { 3, 1 } } },
        { "az", { { 3, 2 } } },
        { "ärger", { { 4, 3 } } },
        { "\xE2\x84\xAA", { { 5, 3 } } }, // the Kelvin sign folds to k
        { "SOME", { { 6, 1 } } },
        { "yyy", { { 7, 1 } } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query);
        const JSON result = content->search(c.query, 0, [] { });
        std::vector<std::pair<std::int64_t, std::int64_t>> hits;
        for (const JSON& hit : *JSON::member(result, "hits").arrayIfAny())
            hits.emplace_back(*JSON::integerValue(JSON::member(hit, "position")), *JSON::integerValue(JSON::member(hit, "count")));
        EXPECT_EQ(hits, c.hits);
    }
    // A preview of a short ASCII row is the whole row text.
    EXPECT_EQ(JSON::member((*JSON::member(content->search("tail", 0, [] { }), "hits").arrayIfAny())[0], "preview"),
        JSON(content->rowText(7, [] { })));
}

TEST(ContentSearch, ASearchOfALongerChatThatCannotContinueIsRefused)
{
    Rows rows(std::vector<std::string>(100'060, "x"));
    const auto content = RetainedContent::make({ 1, "1:1" }, rows, [] { });
    const ContentSearch::SearchParams params;
    const auto reply = [&](std::size_t start) {
        return ContentSearch::searchReply(content->search("", start, [] { }), params, *content, "1:1", "e", "chat");
    };
    // Rows past the cap are searched; only a continuation past it is refused.
    EXPECT_EQ(JSON::integerValue(JSON::member(reply(99'800), "next")), 99'900);
    EXPECT_EQ(JSON::integerValue(JSON::member(reply(99'900), "next")), 100'000);
    EXPECT_THAT([&] { (void)reply(99'901); },
        ThrowsAgentError("search_limit",
            "Search cannot continue past row 100000 of this conversation; search for something more specific"));
    EXPECT_TRUE(JSON::isNull(JSON::member(reply(100'000), "next")));
}

} // namespace
} // namespace quix
