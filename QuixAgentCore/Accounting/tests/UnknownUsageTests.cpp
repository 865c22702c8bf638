#include "Accounting/UnknownUsage.h"

#include <gtest/gtest.h>

namespace quix {
namespace {

TEST(UnknownUsage, CountsEntriesThatReportAFigure)
{
    const JSON accounting = JSON::parse(R"({"attempts":{)"
                                        R"("a":{"contribution":{"usage":{"input":10}}},)"
                                        R"("b":{"contribution":{"usage":{"input":-1,"total":"5"}}},)"
                                        R"("c":{"contribution":{"source":"side-history","usage":{"input":3}}},)"
                                        R"("d":{"admission":{"state":"dispatched"}},)"
                                        R"("e":{"contribution":{"usage":{"reasoning":0}}}}})");
    EXPECT_EQ(UnknownUsage::countReportedUsage(accounting, 0), 2);
    EXPECT_EQ(UnknownUsage::countReportedUsage(accounting, 5), 7);
    EXPECT_EQ(UnknownUsage::countReportedUsage(JSON(), 0), 0);
}

TEST(UnknownUsage, ReconcilesFromTheSpend)
{
    struct Case {
        const char* name;
        const char* accounting;
        const char* spend;
        std::int64_t unknown;
    };
    const Case cases[] = {
        { "no entries", "{}", R"({"usd":1,"reported":2,"unreported":1})", 3 },
        { "one entry explains a request", R"({"attempts":{"a":{"contribution":{"usage":{"input":1}}}},"usageUnknownRequests":9})",
            R"({"reported":2,"unreported":0})", 1 },
        { "more entries than requests", R"({"attempts":{"a":{"contribution":{"usage":{"input":1}}}}})",
            R"({"reported":0,"unreported":0})", 0 },
        { "counts that are not whole numbers", "{}", R"({"reported":1.5,"unreported":-2})", 0 },
        { "not an object", "[]", R"({"reported":4})", 4 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const JSON result = UnknownUsage::reconciledWithSpend(JSON::parse(c.accounting), JSON::parse(c.spend));
        EXPECT_EQ(JSON::integerValue(JSON::member(result, "usageUnknownRequests")), c.unknown);
    }
    // The rest of the coding stays.
    const JSON kept = UnknownUsage::reconciled(JSON::parse(R"({"revision":4,"unkeyedUSD":0.5})"), 1, 0);
    EXPECT_EQ(JSON::encodedData(kept), R"({"revision":4,"unkeyedUSD":0.5,"usageUnknownRequests":1})");
}

} // namespace
} // namespace quix
