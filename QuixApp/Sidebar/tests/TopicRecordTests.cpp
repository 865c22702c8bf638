// A topic's validity, its reading defaults and the rule of its title.

#include "Sidebar/TopicRecord.h"

#include "Values/AgentError.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <limits>
#include <string>

namespace quix::app {
namespace {

TEST(TopicRecordTests, ValidityAndReadingDefaults)
{
    TopicRecord topic { "t1", "w", "Title", 1.0, true, 0 };
    EXPECT_TRUE(topic.isValid());
    for (const std::string& id : { std::string(), std::string(129, 'a'), std::string("a b") }) {
        TopicRecord bad = topic;
        bad.id = id;
        EXPECT_FALSE(bad.isValid()) << id;
    }
    TopicRecord scratch = topic;
    scratch.workspaceID = "scratch";
    EXPECT_FALSE(scratch.isValid());
    const TopicRecord read = TopicRecord::decode(R"({"id":"t","workspaceID":"w","title":"x","createdAt":0})");
    EXPECT_TRUE(read.expanded);
    EXPECT_EQ(read.revision, 0);
}


TEST(TopicRecordTests, TitlesAndTheirValidity)
{
    EXPECT_EQ(normalizedTopicTitle("  Release \n\t notes "), "Release notes");
    EXPECT_EQ(normalizedTopicTitle(std::string(130, 't')), std::string(120, 't'));
    try {
        (void)normalizedTopicTitle(" \n ");
        FAIL() << "no failure";
    } catch (const AgentError& error) {
        EXPECT_EQ(error.code, "failure");
        EXPECT_EQ(error.message, "Enter a title for this topic.");
    }
    TopicRecord topic { "t1", "w", "Title", 1.0, true, 0 };
    for (const std::string& title : { std::string(" Title"), std::string("Two  words"), std::string(),
             std::string(121, 'x') }) {
        TopicRecord bad = topic;
        bad.title = title;
        EXPECT_FALSE(bad.isValid()) << title;
    }
    TopicRecord later = topic;
    later.revision = -1;
    EXPECT_FALSE(later.isValid());
    later = topic;
    later.createdAt = std::numeric_limits<double>::infinity();
    EXPECT_FALSE(later.isValid());
}

TEST(TopicRecordTests, TheJSONFormInFieldOrder)
{
    const TopicRecord topic { "t1", "w", "Title", 12.5, false, 9'007'199'254'740'991 };
    EXPECT_EQ(topic.jsonText(),
        R"({"id":"t1","workspaceID":"w","title":"Title","createdAt":12.5,"expanded":false,"revision":9007199254740991})");
    EXPECT_EQ(TopicRecord::decode(topic.jsonText()), topic);
    for (const char* json : { R"({"workspaceID":"w","title":"x","createdAt":0})",
             R"({"id":"t","title":"x","createdAt":0})", R"({"id":"t","workspaceID":"w","createdAt":0})",
             R"({"id":"t","workspaceID":"w","title":"x"})" })
        EXPECT_THROW((void)TopicRecord::decode(json), AgentError) << json;
}

} // namespace
} // namespace quix::app
