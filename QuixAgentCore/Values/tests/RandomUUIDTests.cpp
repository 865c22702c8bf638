#include "Values/RandomUUID.h"

#include <gtest/gtest.h>

#include <set>

namespace quix {
namespace {

TEST(RandomUUIDText, HasTheUpperCaseVersionFourLayout)
{
    for (int i = 0; i < 64; ++i) {
        const std::string text = randomUUIDText();
        ASSERT_EQ(text.size(), 36u);
        for (std::size_t k = 0; k < text.size(); ++k) {
            if (k == 8 || k == 13 || k == 18 || k == 23) {
                EXPECT_EQ(text[k], '-');
                continue;
            }
            EXPECT_TRUE((text[k] >= '0' && text[k] <= '9') || (text[k] >= 'A' && text[k] <= 'F')) << text;
        }
        EXPECT_EQ(text[14], '4') << text;
        EXPECT_NE(std::string("89AB").find(text[19]), std::string::npos) << text;
    }
}

TEST(RandomUUIDText, DrawsDistinctValues)
{
    std::set<std::string> seen;
    for (int i = 0; i < 1000; ++i)
        seen.insert(randomUUIDText());
    EXPECT_EQ(seen.size(), 1000u);
}

} // namespace
} // namespace quix
