#include "HostLink/CapturePacketReader.h"

#include "Values/AgentError.h"
#include "Values/Base64.h"

#include <gtest/gtest.h>

#include <string>

namespace quix::app {
namespace {

const std::string packetID = "A1B2C3D4-0000-4000-8000-000000000001";

WireObject chunk(std::int64_t offset, const std::string& bytes, bool final, const std::string& id = packetID)
{
    return WireObject { { "chunk",
        WireValue(WireObject { { "packetId", WireValue(id) }, { "offset", WireValue(static_cast<double>(offset)) },
            { "bytes", WireValue(base64Encoded(bytes)) }, { "final", WireValue(final) } }) } };
}

TEST(CapturePacketReader, TakesWholePacketsAndJoinsChunks)
{
    CapturePacketReader reader;
    auto whole = reader.accept(WireObject { { "packet", WireValue(WireObject { { "a", WireValue(1) } }) } });
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole->size(), 1u);

    const std::string text = R"({"metadata":{},"body":"xyz"})";
    EXPECT_FALSE(reader.accept(chunk(0, text.substr(0, 5), false)));
    EXPECT_FALSE(reader.accept(chunk(5, text.substr(5, 10), false)));
    auto joined = reader.accept(chunk(15, text.substr(15), true));
    ASSERT_TRUE(joined);
    EXPECT_EQ(JSON::encodedText(WireValue(*joined)), R"({"body":"xyz","metadata":{}})");
    EXPECT_FALSE(reader.isAssembling());
}

TEST(CapturePacketReader, RefusesMalformedChunksAndStartsOverAtOffsetZero)
{
    struct Case {
        const char* name;
        std::function<WireObject()> second;
    };
    const Case cases[] = {
        { "offset not the bytes so far", [] { return chunk(3, "abc", false); } },
        { "another packet", [] { return chunk(2, "abc", false, "A1B2C3D4-0000-4000-8000-000000000002"); } },
        { "empty bytes", [] { return chunk(2, "", false); } },
        { "over 32,768 bytes", [] { return chunk(2, std::string(32'769, 'x'), false); } },
        { "a whole packet meanwhile", [] { return WireObject { { "packet", WireValue(WireObject {}) } }; } },
        { "no final", [] {
             auto frame = chunk(2, "abc", false);
             frame.find("chunk")->objectIfAny()->erase("final");
             return frame;
         } },
        { "not a UUID", [] { return chunk(2, "abc", false, "packet"); } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CapturePacketReader reader;
        EXPECT_FALSE(reader.accept(chunk(0, "{\"", false)));
        EXPECT_THROW((void)reader.accept(c.second()), WireFailure);
        EXPECT_FALSE(reader.isAssembling());
        auto fresh = reader.accept(chunk(0, "{}", true));
        ASSERT_TRUE(fresh);
    }
    CapturePacketReader reader;
    EXPECT_FALSE(reader.accept(chunk(0, std::string(32'768, ' '), false)));
    EXPECT_THROW((void)reader.accept(chunk(32'768, "[1]", true)), AgentError);
    EXPECT_FALSE(reader.isAssembling());
}

TEST(CapturePacketReader, BoundsAJoinedPacketAtTheLargestHostFrame)
{
    CapturePacketReader reader;
    std::int64_t offset = 0;
    const std::string filler(32'768, ' ');
    while (offset + static_cast<std::int64_t>(filler.size()) <= static_cast<std::int64_t>(CapturePacketReader::packetLimit)) {
        EXPECT_FALSE(reader.accept(chunk(offset, filler, false)));
        offset += static_cast<std::int64_t>(filler.size());
    }
    EXPECT_THROW((void)reader.accept(chunk(offset, "x", false)), WireFailure);
    EXPECT_FALSE(reader.isAssembling());
}

} // namespace
} // namespace quix::app
