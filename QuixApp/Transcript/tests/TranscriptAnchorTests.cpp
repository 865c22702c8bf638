// A transcript anchor's JSON form.

#include "Transcript/TranscriptAnchor.h"

#include "Values/AgentError.h"

#include <gtest/gtest.h>

#include <string>

namespace quix::app {
namespace {

TEST(TranscriptAnchorTests, RoundTripWithItsThreeKeys)
{
    const TranscriptAnchor anchor { "m7", 120.5, true };
    EXPECT_EQ(anchor.jsonText(), R"({"id":"m7","offset":120.5,"followsBottom":true})");
    EXPECT_EQ(TranscriptAnchor::decode(anchor.jsonText()), anchor);
    EXPECT_EQ(TranscriptAnchor::decode(R"({"followsBottom":false,"offset":-3,"id":"x","other":1})"),
        (TranscriptAnchor { "x", -3, false }));
}

TEST(TranscriptAnchorTests, EveryKeyIsRequired)
{
    for (const std::string missing : { "id", "offset", "followsBottom" }) {
        std::string json = R"({"id":"m","offset":1,"followsBottom":true})";
        json.replace(json.find("\"" + missing + "\""), missing.size() + 2, "\"unused\"");
        try {
            (void)TranscriptAnchor::decode(json);
            ADD_FAILURE() << missing;
        } catch (const AgentError& error) {
            EXPECT_EQ(error.code, "undecodable_record");
            EXPECT_EQ(error.message, "Invalid transcript anchor: " + missing);
        }
    }
}

} // namespace
} // namespace quix::app
