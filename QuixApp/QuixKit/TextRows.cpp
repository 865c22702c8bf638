#include "QuixKit/TextRows.h"

#include "QuixKit/Palette.h"
#include "QuixKit/SizeChain.h"

#include "Platform/UI/Accessibility.h"
#include "Platform/UI/SymbolImage.h"

#include <algorithm>
#include <cmath>

namespace quix::app::QuixKit {

namespace {

// A read-only text view's text sits this far in from its sides.
constexpr double textInset = 2;
// The width a row is measured at before it has one.
constexpr double fallbackWidth = 500;
constexpr double fittingSlack = 0.01;
constexpr const char* ellipsis = "\u2026";

double rounded(double value, double scale)
{
    return std::round(value * scale) / scale;
}

std::u16string utf16(const std::string& text)
{
    return AttributedString(text).utf16();
}

std::string utf8(const std::u16string& text)
{
    return AttributedString(text).string();
}

bool isWhiteSpace(char16_t c)
{
    return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r' || c == u'\u00a0' || c == u'\u2028'
        || c == u'\u2029';
}

} // namespace

std::shared_ptr<app::TextView> makeSelectableText(const std::string& text, const Font& font, const Color& color)
{
    return std::make_shared<SelectableText>(text, font, color);
}

std::string cutToLines(const std::string& text, const Font& font, double width, int lineLimit)
{
    if (lineLimit <= 0)
        return text;
    const std::vector<std::string> lines = wrappedLines(text, font, width);
    const auto limit = static_cast<std::size_t>(lineLimit);
    if (limit >= lines.size())
        return text;

    // The last shown line: the first paragraph for one line, else the next
    // wrapped line.
    std::u16string base;
    if (limit == 1)
        base = utf16(text.substr(0, text.find('\n')));
    else
        base = utf16(lines[limit - 1]);
    const auto fits = [&](std::size_t count) {
        const std::string probe = utf8(base.substr(0, count)) + ellipsis;
        return Line { probe, font, ink() }.width() <= width + fittingSlack;
    };
    // Widths do not always grow with the count: search, then try a few
    // longer counts from the longest down.
    std::size_t low = 0;
    std::size_t high = base.size();
    while (low < high) {
        const std::size_t probe = (low + high + 1) / 2;
        if (fits(probe))
            low = probe;
        else
            high = probe - 1;
    }
    for (std::size_t count = std::min(low + 8, base.size()); count > low; --count) {
        if (fits(count)) {
            low = count;
            break;
        }
    }
    std::u16string kept = base.substr(0, low);
    while (!kept.empty() && isWhiteSpace(kept.back()))
        kept.pop_back();

    std::string result;
    for (std::size_t i = 0; i + 1 < limit; ++i)
        result += lines[i] + "\n";
    return result + utf8(kept) + ellipsis;
}

// MARK: Section header

namespace {

Line sectionTitleLine(std::string title)
{
    return Line { std::move(title), Font::systemFont(14, FontWeight::Semibold), ink() };
}

} // namespace

SectionHeader::SectionHeader(std::string title, std::optional<std::string> subtitle, std::shared_ptr<View> accessory)
    : View(Rect {})
    , title_(std::make_shared<TextLine>(sectionTitleLine(std::move(title))))
    , accessory_(std::move(accessory))
{
    if (subtitle)
        subtitle_ = std::make_shared<WrappedText>(std::move(*subtitle), Font::systemFont(11.5), secondaryInk());
    addSubview(title_);
    if (subtitle_)
        addSubview(subtitle_);
    if (accessory_)
        addSubview(accessory_);
}

void SectionHeader::setSubtitle(std::string text)
{
    if (!subtitle_ || subtitle_->text() == text)
        return;
    subtitle_->setText(std::move(text));
    invalidateIntrinsicContentSize();
    setNeedsLayout(true);
    sizeDidChange(*this);
}

Size SectionHeader::accessorySize() const
{
    if (!accessory_)
        return {};
    const Size size = accessory_->intrinsicContentSize();
    return { std::max(size.width, 0.0), std::max(size.height, 0.0) };
}

double SectionHeader::textWidth(double width) const
{
    return std::max(width - (accessory_ ? accessorySize().width + accessoryGap : 0), 0.0);
}

double SectionHeader::firstBaseline() const
{
    const double accessoryBaseline = accessory_ ? firstBaselineOffset(*accessory_) : 0;
    return std::max(Line::baseline(title_->line().font), accessoryBaseline);
}

double SectionHeader::heightForWidth(double width) const
{
    const Font& font = title_->line().font;
    const double titleBaseline = Line::baseline(font);
    double below = Line::lineHeight(font) - titleBaseline;
    if (subtitle_)
        below += subtitle_->heightForWidth(textWidth(width)) + subtitleGap;
    if (accessory_)
        below = std::max(below, accessorySize().height - firstBaselineOffset(*accessory_));
    return firstBaseline() + below;
}

Size SectionHeader::intrinsicContentSize() const
{
    const double width = bounds().width();
    return { noIntrinsicMetric, heightForWidth(width > 0 ? width : fallbackWidth) };
}

void SectionHeader::layout()
{
    View::layout();
    const double width = bounds().width();
    const double scale = backingScaleFactor();
    const Font& font = title_->line().font;
    const double text = textWidth(width);
    const double titleY = rounded(firstBaseline() - Line::baseline(font), scale);
    const double titleWidth = std::ceil(title_->line().width() * scale) / scale;
    title_->setFrame({ 0, titleY, std::min(text, titleWidth), Line::lineHeight(font) });
    if (subtitle_) {
        subtitle_->setFrame(
            { 0, title_->frame().maxY() + subtitleGap, text, subtitle_->heightForWidth(text) });
    }
    if (accessory_) {
        const Size size = accessorySize();
        accessory_->setFrame({ width - size.width, rounded(firstBaseline() - firstBaselineOffset(*accessory_), scale),
            size.width, size.height });
    }
}

// MARK: Key and value

namespace {

Font keyValueFont(bool monospaced)
{
    return monospaced ? Font::monospacedSystemFont(12) : Font::systemFont(11.5);
}

} // namespace

KeyValue::KeyValue(std::string key, std::string value, bool monospaced)
    : View(Rect {})
    , valueText_(std::move(value))
    , key_(std::make_shared<TextLine>(Line { std::move(key), Font::systemFont(11.5), secondaryInk() }))
    , value_(makeSelectableText(valueText_, keyValueFont(monospaced), ink()))
{
    addSubview(key_);
    addSubview(value_);
}

double KeyValue::valueWidth(double width) const
{
    return std::max(width - keyWidth - 2 * gap, 0.0);
}

double KeyValue::firstBaseline() const
{
    return std::max(Line::baseline(key_->line().font), Line::baseline(value_->font()));
}

double KeyValue::valueHeight(double width) const
{
    const Font& font = value_->font();
    const auto lines = wrappedLines(valueText_, font, valueWidth(width)).size();
    return Line::lineHeight(font) * static_cast<double>(std::min<std::size_t>(lines, valueLineLimit));
}

double KeyValue::heightForWidth(double width) const
{
    const Font& keyFont = key_->line().font;
    return firstBaseline()
        + std::max(Line::lineHeight(keyFont) - Line::baseline(keyFont),
            valueHeight(width) - Line::baseline(value_->font()));
}

Size KeyValue::intrinsicContentSize() const
{
    const double width = bounds().width();
    return { noIntrinsicMetric, heightForWidth(width > 0 ? width : fallbackWidth) };
}

void KeyValue::layout()
{
    View::layout();
    const double width = bounds().width();
    const double scale = backingScaleFactor();
    const Font& keyFont = key_->line().font;
    key_->setFrame(
        { 0, rounded(firstBaseline() - Line::baseline(keyFont), scale), keyWidth, Line::lineHeight(keyFont) });
    const double shown = valueWidth(width);
    if (shownWidth_ != shown) {
        shownWidth_ = shown;
        value_->setString(cutToLines(valueText_, value_->font(), shown, valueLineLimit));
    }
    value_->setFrame({ gap + keyWidth - textInset, rounded(firstBaseline() - Line::baseline(value_->font()), scale),
        shown + 2 * textInset, valueHeight(width) });
}

// MARK: Note

namespace {

constexpr SymbolConfiguration noteIcon { 11, FontWeight::Regular };

Font noteFont()
{
    return Font::systemFont(11.5);
}

const char* iconFor(QuixTone tone)
{
    switch (tone) {
    case QuixTone::danger:
        return "exclamationmark.triangle.fill";
    case QuixTone::warning:
        return "exclamationmark.circle";
    default:
        return "info.circle";
    }
}

} // namespace

// The tone's symbol; not an element of its own for assistive technology.
class Note::Icon final : public View {
public:
    Icon(std::string name, const Color& color)
        : View(Rect {})
        , name_(std::move(name))
        , color_(color)
    {
        accessibility().isElement = false;
    }
    [[nodiscard]] bool isFlipped() const override { return true; }
    void draw(const Rect&, GraphicsContext& context) override
    {
        const std::optional<SymbolImage> image = SymbolImage::named(name_, noteIcon);
        if (!image)
            return;
        const Rect b = bounds();
        const Size s = image->size();
        image->draw(context, { b.midX() - s.width / 2, b.midY() - s.height / 2, s.width, s.height }, color_);
    }

private:
    std::string name_;
    Color color_;
};

Note::Note(std::string text, QuixTone tone, std::optional<int> lineLimit)
    : View(Rect {})
    , text_(std::move(text))
    , tone_(tone)
    , lineLimit_(lineLimit)
    , iconName_(iconFor(tone))
{
    icon_ = std::make_shared<Icon>(iconName_, iconColor());
    label_ = makeSelectableText(text_, noteFont(), tone == QuixTone::danger ? danger() : secondaryInk());
    addSubview(icon_);
    addSubview(label_);
}

const Color& Note::iconColor() const
{
    return toneInk(tone_, tertiaryInk());
}

Size Note::iconSize() const
{
    const std::optional<SymbolImage> image = SymbolImage::named(iconName_, noteIcon);
    if (!image)
        return { noteIcon.pointSize, noteIcon.pointSize };
    const Size whole = image->size();
    const double inset = whole.width - image->alignmentRect().width();
    return { whole.width - inset, whole.height - inset };
}

void Note::setText(std::string text)
{
    if (text == text_)
        return;
    text_ = std::move(text);
    label_->setString(text_);
    shownWidth_.reset();
    invalidateIntrinsicContentSize();
    setNeedsLayout(true);
    sizeDidChange(*this);
}

double Note::textHeight(double width) const
{
    const double lineHeight = Line::lineHeight(noteFont());
    const auto lines = std::max<std::size_t>(wrappedLines(text_, noteFont(), width).size(), 1);
    double height = lineHeight * static_cast<double>(lines);
    if (lineLimit_)
        height = std::min(height, lineHeight * std::max(*lineLimit_, 1));
    return height;
}

std::string Note::displayText(double width) const
{
    if (!lineLimit_)
        return text_;
    return cutToLines(text_, noteFont(), width, *lineLimit_);
}

double Note::heightForWidth(double width) const
{
    const Size icon = iconSize();
    return std::max(textHeight(width - icon.width - iconGap), icon.height + 1);
}

double Note::naturalWidth() const
{
    const double scale = backingScaleFactor();
    return iconSize().width + iconGap + std::ceil(Line { text_, noteFont(), ink() }.width() * scale) / scale;
}

Size Note::intrinsicContentSize() const
{
    const double width = bounds().width();
    const double natural = naturalWidth();
    return { natural, heightForWidth(width > 0 ? width : natural) };
}

void Note::layout()
{
    View::layout();
    const Size icon = iconSize();
    icon_->setFrame({ 0, 1, icon.width, icon.height });
    const double text = std::max(bounds().width() - icon.width - iconGap, 0.0);
    if (lineLimit_ && shownWidth_ != text) {
        shownWidth_ = text;
        label_->setString(displayText(text));
    }
    label_->setFrame({ icon.width + iconGap - textInset, 0, text + 2 * textInset, textHeight(text) });
}

} // namespace quix::app::QuixKit
