#include "QuixKit/TextWidth.h"

#include "QuixKit/Line.h"

#include "Platform/UI/SymbolImage.h"

#include <cmath>
#include <functional>
#include <optional>
#include <unordered_map>

namespace quix::app::QuixKit::TextWidth {

namespace {

enum class Kind { text, monospacedDigits, symbol };

struct Key {
    std::string text;
    double size { 0 };
    FontWeight weight { FontWeight::Regular };
    Kind kind { Kind::text };

    friend bool operator==(const Key&, const Key&) = default;
};

struct KeyHash {
    std::size_t operator()(const Key& key) const noexcept
    {
        std::size_t hash = std::hash<std::string> {}(key.text);
        const auto mix = [&](std::size_t value) { hash ^= value + 0x9e3779b97f4a7c15ULL + (hash << 6) + (hash >> 2); };
        mix(std::hash<double> {}(key.size));
        mix(static_cast<std::size_t>(key.weight));
        mix(static_cast<std::size_t>(key.kind));
        return hash;
    }
};

struct Cache {
    std::unordered_map<Key, double, KeyHash> widths;
    std::optional<double> systemFontSize;
};

Cache& cache()
{
    static Cache shared;
    return shared;
}

double lookup(Key key, const std::function<double()>& measure)
{
    // Negative zero is zero: both sizes share an entry.
    key.size += 0.0;
    Cache& c = cache();
    const double fontSize = Font::systemFontSize();
    if (c.systemFontSize != fontSize) {
        c.widths.clear();
        c.systemFontSize = fontSize;
    }
    if (const auto found = c.widths.find(key); found != c.widths.end())
        return found->second;
    const double width = measure();
    if (c.widths.size() >= cacheLimit)
        c.widths.clear();
    c.widths.emplace(std::move(key), width);
    return width;
}

} // namespace

double text(const std::string& text, double size, FontWeight weight)
{
    return lookup({ text, size, weight, Kind::text },
        [&] { return Line { text, Font::systemFont(size, weight), Color::black() }.width(); });
}

double monospacedDigits(const std::string& text, FontWeight weight)
{
    return lookup({ text, digitsPointSize, weight, Kind::monospacedDigits }, [&] {
        return std::ceil(Line { text, Font::monospacedDigitSystemFont(digitsPointSize, weight), Color::black() }.width());
    });
}

double symbol(const std::string& name, double size, FontWeight weight)
{
    return lookup({ name, size, weight, Kind::symbol }, [&] {
        const std::optional<SymbolImage> image = SymbolImage::named(name, { size, weight });
        return image ? image->size().width : size;
    });
}

std::size_t cachedCount()
{
    return cache().widths.size();
}

} // namespace quix::app::QuixKit::TextWidth
