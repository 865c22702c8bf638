#include "Session/ToolHistoryIndex.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace quix {
namespace {

ChatMessage assistant(std::string id, std::vector<JSON> parts)
{
    ChatMessage message("assistant", std::move(parts));
    message.id = std::move(id);
    return message;
}

JSON callPart(JSON id)
{
    return JSON::makeObject({ { "type", JSON("toolCall") }, { "id", std::move(id) }, { "name", JSON("read") } });
}

ChatMessage result(std::string callID)
{
    ChatMessage message("toolResult", { JSON::makeObject({ { "type", JSON("text") }, { "text", JSON("ok") } }) });
    message.toolCallId = std::move(callID);
    return message;
}

using Owners = std::map<std::string, std::string>;
using Results = std::map<std::string, std::map<std::string, std::size_t>>;

TEST(ToolHistoryIndex, IndexesOwnersAndResults)
{
    struct Case {
        const char* name;
        std::vector<ChatMessage> messages;
        Owners owners;
        Results results;
        std::size_t resultCount;
    };
    ChatMessage untagged("toolResult", {});
    const Case cases[] = {
        { "empty list", {}, {}, {}, 0 },
        { "call and its result", { assistant("a-1", { callPart(JSON("c-1")) }), result("c-1") },
            { { "c-1", "a-1" } }, { { "a-1", { { "c-1", 1 } } } }, 1 },
        { "result before its call is never indexed", { result("c-1"), assistant("a-1", { callPart(JSON("c-1")) }) },
            { { "c-1", "a-1" } }, {}, 0 },
        { "two results of one call count once, at the second",
            { assistant("a-1", { callPart(JSON("c-1")) }), result("c-1"), result("c-1") },
            { { "c-1", "a-1" } }, { { "a-1", { { "c-1", 2 } } } }, 1 },
        { "call part without a string id is skipped", { assistant("a-1", { callPart(JSON(7)) }), result("7") }, {}, {}, 0 },
        { "a call id used again takes the later owner",
            { assistant("a-1", { callPart(JSON("c-1")) }), result("c-1"), assistant("a-2", { callPart(JSON("c-1")) }),
                result("c-1") },
            { { "c-1", "a-2" } }, { { "a-1", { { "c-1", 1 } } }, { "a-2", { { "c-1", 3 } } } }, 2 },
        { "result without call id is ignored", { assistant("a-1", { callPart(JSON("c-1")) }), untagged },
            { { "c-1", "a-1" } }, {}, 0 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ToolHistoryIndex built(c.messages);
        EXPECT_EQ(built.owners, c.owners);
        EXPECT_EQ(built.results, c.results);
        EXPECT_EQ(built.resultCount, c.resultCount);

        // Adding one message at a time gives the same index.
        ToolHistoryIndex grown;
        for (std::size_t position = 0; position < c.messages.size(); ++position)
            grown.add(c.messages[position], position);
        EXPECT_EQ(grown.owners, built.owners);
        EXPECT_EQ(grown.results, built.results);
        EXPECT_EQ(grown.resultCount, built.resultCount);
    }
}

TEST(ToolHistoryIndex, HasResultAsksTheCallsOwner)
{
    const ToolHistoryIndex index({ assistant("a-1", { callPart(JSON("c-1")), callPart(JSON("c-2")) }), result("c-1"),
        assistant("a-2", { callPart(JSON("c-1")) }) });

    EXPECT_FALSE(index.hasResult("c-1")); // its owner is now a-2, which has no result yet
    EXPECT_FALSE(index.hasResult("c-2"));
    EXPECT_FALSE(index.hasResult("c-9"));
    EXPECT_TRUE(ToolHistoryIndex({ assistant("a-1", { callPart(JSON("c-1")) }), result("c-1") }).hasResult("c-1"));
}

} // namespace
} // namespace quix
