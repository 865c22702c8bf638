#include "Journal/SessionSpend.h"

#include "Values/AgentError.h"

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

namespace quix {
namespace {

TEST(SessionSpend, ReadsTheSeedOfAChatOrRefusesIt)
{
    struct Case { const char* name; const char* seed; std::optional<SessionSpend> expected; bool refused; };
    const Case cases[] = {
        {"null gives no seed", "null", std::nullopt, false},
        {"dollars alone", R"({"usd":1.5})", SessionSpend { 1.5, 0, 0 }, false},
        {"dollars and counts", R"({"usd":2,"reported":3,"unreported":1})", SessionSpend { 2, 3, 1 }, false},
        {"a fractional count counts as none", R"({"usd":1.5,"reported":2.5})", SessionSpend { 1.5, 0, 0 }, false},
        {"a negative count", R"({"usd":1.5,"reported":-1})", std::nullopt, true},
        {"no dollars", R"({"reported":1})", std::nullopt, true},
        {"an empty object", "{}", std::nullopt, true},
        {"negative dollars", R"({"usd":-0.5})", std::nullopt, true},
        {"dollars above the bound", R"({"usd":2e12})", std::nullopt, true},
        {"not an object", "[1]", std::nullopt, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const JSON value = JSON::parse(c.seed);
        if (c.refused) {
            try {
                (void)SessionSpend::parseSeed(value);
                ADD_FAILURE() << "accepted";
            } catch (const AgentError& error) {
                EXPECT_EQ(error.code, "invalid_params");
                EXPECT_EQ(error.message, "costSeed must carry a non-negative usd amount and request counts");
            }
            continue;
        }
        EXPECT_EQ(SessionSpend::parseSeed(value), c.expected);
    }
}

} // namespace
} // namespace quix
