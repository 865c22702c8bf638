#include "Transport/detail/UTF8Check.h"

#include "Text/Text.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace quix {
namespace {

using detail::utf8check::Check;

struct Kernel {
    const char* name;
    Check check;
};

// Every kernel this processor can run; the parser uses the widest.
std::vector<Kernel> kernels()
{
    std::vector<Kernel> list { { "scalar", &detail::utf8check::checkScalar } };
#if defined(__x86_64__)
    if (detail::utf8check::supportsAVX2())
        list.push_back({ "AVX2", &detail::utf8check::checkAVX2 });
#endif
    return list;
}

bool agree(Check check, const std::string& text)
{
    return check(reinterpret_cast<const unsigned char*>(text.data()), text.size()) == Text::isValidUTF8(text);
}

// Every two-byte pattern after a lead byte, and three- and four-byte patterns
// around the edges of the well-formed ranges, at offsets that put them inside
// a block, across two blocks and at the very end.
TEST(UTF8Check, AgreesWithTheReferenceOnEverySequenceShape)
{
    for (const auto& kernel : kernels()) {
        SCOPED_TRACE(kernel.name);
        int mismatches = 0;
        for (const std::size_t position : { std::size_t { 0 }, std::size_t { 13 }, std::size_t { 30 }, std::size_t { 62 }, std::size_t { 95 } }) {
            const std::string before(position, 'x');
            for (int b1 = 0x80; b1 <= 0xFF; ++b1) {
                for (int b2 = 0; b2 <= 0xFF; ++b2) {
                    const std::string two { static_cast<char>(b1), static_cast<char>(b2) };
                    mismatches += agree(kernel.check, before + two + "tail") ? 0 : 1;
                    mismatches += agree(kernel.check, before + two) ? 0 : 1;
                    if (b1 < 0xE0)
                        continue;
                    for (const int b3 : { 0x41, 0x80, 0xBF, 0xC0 }) {
                        const std::string three = two + static_cast<char>(b3);
                        mismatches += agree(kernel.check, before + three) ? 0 : 1;
                        if (b1 < 0xF0)
                            continue;
                        for (const int b4 : { 0x41, 0x80, 0xBF })
                            mismatches += agree(kernel.check, before + three + static_cast<char>(b4) + "z") ? 0 : 1;
                    }
                }
            }
        }
        EXPECT_EQ(mismatches, 0);
    }
}

TEST(UTF8Check, AgreesWithTheReferenceOnRandomTexts)
{
    const std::vector<std::string> pieces = {
        "a", "plain words ", "\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80", "\xED\x9F\xBF", "\xF4\x8F\xBF\xBF",
        "\x80", "\xC0\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xC3", "\xE2\x82", "\xFF",
    };
    std::mt19937 random(5);
    const auto kernelList = kernels();
    int mismatches = 0;
    for (int round = 0; round < 20'000; ++round) {
        std::string text;
        const int count = std::uniform_int_distribution<int>(0, 80)(random);
        for (int i = 0; i < count; ++i) {
            const bool fault = std::uniform_int_distribution<int>(0, 40)(random) == 0;
            text += pieces[fault ? std::uniform_int_distribution<std::size_t>(7, pieces.size() - 1)(random)
                                 : std::uniform_int_distribution<std::size_t>(0, 6)(random)];
        }
        for (const auto& kernel : kernelList)
            mismatches += agree(kernel.check, text) ? 0 : 1;
    }
    EXPECT_EQ(mismatches, 0);
}

} // namespace
} // namespace quix
