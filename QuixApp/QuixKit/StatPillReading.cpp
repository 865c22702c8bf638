#include "QuixKit/StatPillReading.h"

#include "Text/Text.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace quix::app::QuixKit {

StatPillReading statPillReading(std::string_view label, const std::optional<std::string>& warningTail)
{
    StatPillReading reading { std::string(label), 0 };
    if (warningTail) {
        if (!label.empty())
            reading.text += statPillTailSeparator;
        reading.warningStart = Text::utf16Length(reading.text);
        reading.text += *warningTail;
    } else {
        reading.warningStart = Text::utf16Length(reading.text);
    }
    return reading;
}

double statPillReadingWidth(double typographicWidth, double scale)
{
    return std::ceil(typographicWidth * scale) / scale;
}

Size statPillNaturalSize(double readingWidth, double readingHeight)
{
    return { statPillReadingX + readingWidth + statPillRightInset, readingHeight >= 16 ? readingHeight + 6 : 22 };
}

namespace {

// Cluster i of a text whose boundaries are `b`.
std::string_view cluster(std::string_view text, const std::vector<std::size_t>& b, std::size_t i)
{
    return text.substr(b[i], b[i + 1] - b[i]);
}

// The clusters [first, last) of the text as a UTF-16 range of the text.
UTF16Range utf16Range(std::string_view text, const std::vector<std::size_t>& b, std::size_t first, std::size_t last)
{
    const std::size_t location = Text::utf16Length(text.substr(0, b[first]));
    return { location, Text::utf16Length(text.substr(b[first], b[last] - b[first])) };
}

} // namespace

StatPillRollSplit statPillRollSplit(std::string_view oldReading, std::string_view newReading)
{
    const std::vector<std::size_t> ob = Text::graphemeBoundaries(oldReading);
    const std::vector<std::size_t> nb = Text::graphemeBoundaries(newReading);
    const std::size_t n = ob.size() - 1;
    const std::size_t m = nb.size() - 1;
    const std::size_t shorter = std::min(n, m);

    std::size_t p = 0;
    while (p < shorter && cluster(oldReading, ob, p) == cluster(newReading, nb, p))
        ++p;
    std::size_t s = 0;
    while (p + s < shorter && cluster(oldReading, ob, n - 1 - s) == cluster(newReading, nb, m - 1 - s))
        ++s;

    StatPillRollSplit split;
    split.oldChanged = utf16Range(oldReading, ob, p, n - s);
    split.newChanged = utf16Range(newReading, nb, p, m - s);
    split.newSuffix = utf16Range(newReading, nb, m - s, m);
    split.from = std::string(oldReading.substr(ob[p], ob[n - s] - ob[p]));
    split.to = std::string(newReading.substr(nb[p], nb[m - s] - nb[p]));
    return split;
}

} // namespace quix::app::QuixKit
