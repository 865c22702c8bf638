#include "Conversation/MutationLedger.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <utility>

namespace quix {
namespace {

TEST(MutationLedger, NewLedgerKnowsNothing)
{
    const MutationLedger ledger;
    EXPECT_EQ(ledger.recentLimit(), 4096u);
    EXPECT_FALSE(ledger.fingerprint("cmd-1").has_value());
    EXPECT_FALSE(ledger.mayHaveExpired("cmd-1"));
    EXPECT_FALSE(ledger.hasTombstones());
}

TEST(MutationLedger, EvictsTheOldestIntoTheTombstonesAfterTheLimit)
{
    MutationLedger ledger;
    for (int i = 0; i < 4097; ++i)
        ledger.record("cmd-" + std::to_string(i), "fp-" + std::to_string(i));

    EXPECT_FALSE(ledger.fingerprint("cmd-0").has_value());
    EXPECT_TRUE(ledger.mayHaveExpired("cmd-0"));
    EXPECT_TRUE(ledger.hasTombstones());
    EXPECT_EQ(ledger.recentCount(), 4096u);
    for (int i = 1; i < 4097; ++i)
        ASSERT_EQ(ledger.fingerprint("cmd-" + std::to_string(i)), "fp-" + std::to_string(i)) << i;
    EXPECT_FALSE(ledger.mayHaveExpired("cmd-1"));
}

TEST(MutationLedger, RecordingAKnownIDReplacesItsFingerprintWithoutEvicting)
{
    MutationLedger ledger(2, 1);
    ledger.record("a", "first");
    ledger.record("b", "second");
    ledger.record("a", "replaced");
    EXPECT_EQ(ledger.fingerprint("a"), "replaced");
    EXPECT_EQ(ledger.fingerprint("b"), "second");
    EXPECT_FALSE(ledger.hasTombstones());

    // "a" kept its place as the oldest, so it is the one a third id evicts.
    ledger.record("c", "third");
    EXPECT_FALSE(ledger.fingerprint("a").has_value());
    EXPECT_TRUE(ledger.mayHaveExpired("a"));
    EXPECT_EQ(ledger.fingerprint("b"), "second");
}

TEST(MutationLedger, TombstonePositionsDependOnlyOnTheIDBytes)
{
    const MutationLedger ledger(MutationLedger::defaultRecentLimit, 131'072);
    struct Case { const char* id; std::array<std::uint64_t, 7> positions; };
    const Case cases[] = {
        {"abc", {118762, 3142157, 6165552, 800339, 3823734, 6847129, 1481916}},
        {"cmd-1", {7616090, 3528199, 7828916, 3741025, 8041742, 3953851, 8254568}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        EXPECT_EQ(ledger.tombstonePositions(c.id), c.positions);
    }
    // With one word the positions are the same sums modulo 64.
    const MutationLedger small(1, 1);
    EXPECT_EQ(small.tombstonePositions("cmd-1"), (std::array<std::uint64_t, 7> {26, 7, 52, 33, 14, 59, 40}));
}

// The filter is sized for a host that lives through a million mutations: a
// new command must almost never be refused as expired.
TEST(MutationLedger, AfterAMillionMutationsFewerThanOneNewIDInTenThousandIsRefused)
{
    MutationLedger ledger;
    constexpr int mutations = 1'000'000 + static_cast<int>(MutationLedger::defaultRecentLimit);
    for (int i = 0; i < mutations; ++i)
        ledger.record("command-" + std::to_string(i), "fp");
    constexpr int probes = 100'000;
    int refused = 0;
    for (int i = 0; i < probes; ++i)
        refused += ledger.mayHaveExpired("fresh-" + std::to_string(i)) ? 1 : 0;
    EXPECT_LT(refused, probes / 10'000);
    // Every evicted id is still refused.
    EXPECT_TRUE(ledger.mayHaveExpired("command-0"));
    EXPECT_TRUE(ledger.mayHaveExpired("command-999999"));
}

TEST(MutationLedger, CanonicallyEquivalentIDsShareTheirEntry)
{
    MutationLedger ledger;
    ledger.record("caf\xC3\xA9", "fp");
    EXPECT_EQ(ledger.fingerprint("cafe\xCC\x81"), "fp");
    ledger.record("cafe\xCC\x81", "fp2");
    EXPECT_EQ(ledger.recentCount(), 1u);
    EXPECT_EQ(ledger.fingerprint("caf\xC3\xA9"), "fp2");
}

// "café" with a precomposed é, and with e and a combining acute accent.
const std::string composedID = "caf\xC3\xA9";
const std::string decomposedID = "cafe\xCC\x81";

TEST(MutationLedger, EitherNormalisationFormOfAnIDNamesOneMutationWhileKeptAndAfterExpiry)
{
    for (const auto& [recorded, asked] : { std::pair(composedID, decomposedID), std::pair(decomposedID, composedID),
             std::pair(composedID, composedID), std::pair(decomposedID, decomposedID) }) {
        SCOPED_TRACE((recorded == composedID ? "recorded composed" : "recorded decomposed")
            + std::string(asked == composedID ? ", asked composed" : ", asked decomposed"));
        MutationLedger ledger(2, 1024);
        ledger.record(recorded, "fp");
        EXPECT_EQ(ledger.fingerprint(asked), "fp");
        EXPECT_FALSE(ledger.mayHaveExpired(asked));

        // Recording the other form is a repeat: it takes no second place in
        // the window.
        ledger.record(asked, "fp");
        EXPECT_EQ(ledger.recentCount(), 1u);

        ledger.record("later-1", "other");
        ledger.record("later-2", "other");
        ASSERT_TRUE(ledger.hasTombstones());
        EXPECT_FALSE(ledger.fingerprint(asked).has_value());
        EXPECT_TRUE(ledger.mayHaveExpired(asked));
        EXPECT_EQ(ledger.tombstonePositions(asked), ledger.tombstonePositions(recorded));
    }
}

} // namespace
} // namespace quix
