#include "Platform/UI/Font.h"

#include <QFont>
#include <QFontMetricsF>
#include <QStringList>

#include <cmath>
#include <functional>
#include <mutex>
#include <tuple>
#include <unordered_map>

namespace quix::app {

struct Font::Resolved {
    QFont font;
    double ascender { 0 };
    double descender { 0 };
    double leading { 0 };
    double capHeight { 0 };
    double xHeight { 0 };
    double maximumAdvance { 0 };
};

namespace {

QFont::Weight qtWeight(FontWeight weight)
{
    switch (weight) {
    case FontWeight::UltraLight:
        return QFont::ExtraLight;
    case FontWeight::Thin:
        return QFont::Thin;
    case FontWeight::Light:
        return QFont::Light;
    case FontWeight::Regular:
        return QFont::Normal;
    case FontWeight::Medium:
        return QFont::Medium;
    case FontWeight::Semibold:
        return QFont::DemiBold;
    case FontWeight::Bold:
        return QFont::Bold;
    case FontWeight::Heavy:
        return QFont::ExtraBold;
    case FontWeight::Black:
        return QFont::Black;
    }
    return QFont::Normal;
}

const char* familyOf(FontDesign design, bool monospacedDigits)
{
    switch (design) {
    case FontDesign::Monospaced:
        return monospacedFontFamily;
    case FontDesign::Serif:
        return serifFontFamily;
    case FontDesign::Default:
        break;
    }
    return monospacedDigits ? tabularDigitsFontFamily : systemFontFamily;
}

using Key = std::tuple<double, FontWeight, FontDesign, bool, bool>;

struct KeyHash {
    std::size_t operator()(const Key& key) const noexcept
    {
        const auto& [size, weight, design, italic, digits] = key;
        std::size_t h = std::hash<double>()(size);
        h = h * 31 + static_cast<std::size_t>(weight);
        h = h * 31 + static_cast<std::size_t>(design);
        return h * 4 + (italic ? 2 : 0) + (digits ? 1 : 0);
    }
};

} // namespace

Font::Font() = default;

Font::Font(double size, FontWeight weight, FontDesign design, bool italic, bool monospacedDigits)
    : pointSize_(size > 0 ? size : systemFontSize())
    , weight_(weight)
    , design_(design)
    , italic_(italic)
    , monospacedDigits_(monospacedDigits && design == FontDesign::Default)
{
}

Font Font::systemFont(double size, FontWeight weight)
{
    return { size, weight, FontDesign::Default, false, false };
}

Font Font::monospacedSystemFont(double size, FontWeight weight)
{
    return { size, weight, FontDesign::Monospaced, false, false };
}

Font Font::monospacedDigitSystemFont(double size, FontWeight weight)
{
    return { size, weight, FontDesign::Default, false, true };
}

std::string Font::familyName() const
{
    return familyOf(design_, monospacedDigits_);
}

Font Font::withSize(double size) const
{
    return { size, weight_, design_, italic_, monospacedDigits_ };
}

Font Font::withWeight(FontWeight weight) const
{
    return { pointSize_, weight, design_, italic_, monospacedDigits_ };
}

Font Font::withDesign(FontDesign design) const
{
    return { pointSize_, weight_, design, italic_, monospacedDigits_ };
}

Font Font::withItalic(bool italic) const
{
    return { pointSize_, weight_, design_, italic, monospacedDigits_ };
}

Font Font::withMonospacedDigits() const
{
    return { pointSize_, weight_, design_, italic_, true };
}

double Font::ascender() const
{
    return resolved().ascender;
}

double Font::descender() const
{
    return resolved().descender;
}

double Font::leading() const
{
    return resolved().leading;
}

double Font::capHeight() const
{
    return resolved().capHeight;
}

double Font::xHeight() const
{
    return resolved().xHeight;
}

double Font::maximumAdvance() const
{
    return resolved().maximumAdvance;
}

const QFont& Font::qFont() const
{
    return resolved().font;
}

bool operator==(const Font& left, const Font& right)
{
    return left.pointSize_ == right.pointSize_ && left.weight_ == right.weight_ && left.design_ == right.design_
        && left.italic_ == right.italic_ && left.monospacedDigits_ == right.monospacedDigits_;
}

std::size_t Font::hash() const
{
    return KeyHash()(Key { pointSize_, weight_, design_, italic_, monospacedDigits_ });
}

const Font::Resolved& Font::resolved() const
{
    if (resolved_)
        return *resolved_;
    // Every font of one description shares one resolution, made once: Qt's
    // font matching and metrics are far dearer than a lookup.
    static std::mutex mutex;
    static std::unordered_map<Key, std::shared_ptr<const Resolved>, KeyHash> resolutions;
    const Key key { pointSize_, weight_, design_, italic_, monospacedDigits_ };
    std::lock_guard lock(mutex);
    if (auto found = resolutions.find(key); found != resolutions.end()) {
        resolved_ = found->second;
        return *resolved_;
    }

    auto made = std::make_shared<Resolved>();
    QStringList families { QString::fromLatin1(familyOf(design_, monospacedDigits_)) };
    for (const char* fallback : fallbackFontFamilies)
        families.append(QString::fromLatin1(fallback));
    made->font.setFamilies(families);
    // Sizes go in as pixels, never as Qt's points (which follow the
    // screen's dots per inch); whole pixels of the scaled size keep every
    // size that is a multiple of a quarter point exact.
    made->font.setPixelSize(static_cast<int>(std::lround(pointSize_ * qtFontScale)));
    made->font.setWeight(qtWeight(weight_));
    made->font.setItalic(italic_);
    made->font.setHintingPreference(QFont::PreferNoHinting);
    made->font.setKerning(true);
    if (design_ == FontDesign::Monospaced)
        made->font.setFixedPitch(true);

    const QFontMetricsF metrics(made->font);
    made->ascender = metrics.ascent() / qtFontScale;
    made->descender = -metrics.descent() / qtFontScale;
    made->leading = metrics.leading() / qtFontScale;
    made->capHeight = metrics.capHeight() / qtFontScale;
    made->xHeight = metrics.xHeight() / qtFontScale;
    made->maximumAdvance = metrics.maxWidth() / qtFontScale;
    resolved_ = made;
    resolutions.emplace(key, std::move(made));
    return *resolved_;
}

} // namespace quix::app
