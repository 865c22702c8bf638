#include "Journal/SessionSpend.h"

#include <gtest/gtest.h>

namespace quix {
namespace {

TEST(SessionSpend, IsWrittenAsItsThreeMembers)
{
    struct Case { const char* name; SessionSpend spend; const char* stored; };
    const Case cases[] = {
        {"nothing spent", {}, R"({"reported":0,"unreported":0,"usd":0})"},
        {"dollars and counts", { 1.25, 3, 4 }, R"({"reported":3,"unreported":4,"usd":1.25})"},
        {"the largest addition", { 1e12, 1'000'000'000, 0 }, R"({"reported":1000000000,"unreported":0,"usd":1000000000000})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(JSON::encodedData(c.spend.jsonValue()), c.stored);
    }
}

TEST(SessionSpend, ReadsBackWhatItWritesByAddingItToNothing)
{
    const SessionSpend spend { 2.5, 7, 1 };
    SessionSpend read;
    read.add(spend.jsonValue());
    EXPECT_EQ(read, spend);
}

} // namespace
} // namespace quix
