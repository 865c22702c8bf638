#include "Platform/UI/AlertSheet.h"

#include "Platform/UI/Alert.h"
#include "Platform/UI/AttributedString.h"
#include "Platform/UI/Button.h"
#include "Platform/UI/Color.h"
#include "Platform/UI/Event.h"
#include "Platform/UI/Font.h"
#include "Platform/UI/GraphicsContext.h"
#include "Platform/UI/Path.h"
#include "Platform/UI/TextLine.h"

#include <algorithm>

namespace quix::app {

namespace {

constexpr double margin = 20;
constexpr double gap = 8;
constexpr double buttonHeight = 28;
constexpr double buttonPadding = 16;
constexpr double buttonSpacing = 10;

const Color& textColor()
{
    static const Color color = Color::dynamic("alertText", Color::fromHex(0x1F1B17), Color::fromHex(0xF2EEE9));
    return color;
}

const Color& sheetColor()
{
    static const Color color = Color::dynamic("alertSheet", Color::fromHex(0xFFFFFF), Color::fromHex(0x2E2925));
    return color;
}

// A line per piece of `text` that fits `width`.
std::vector<TextLine> wrapped(const AttributedString& text, double width)
{
    std::vector<TextLine> lines;
    std::size_t start = 0;
    while (start < text.length()) {
        const std::size_t count = Typesetter::suggestLineBreak(text, start, width);
        if (count == 0)
            break;
        lines.emplace_back(text.substring({ start, count }));
        start += count;
    }
    return lines;
}

TextAttributes titleAttributes()
{
    TextAttributes attributes;
    attributes.font = Font::systemFont(13);
    return attributes;
}

// A push button that draws its own title in a rounded box.
class SheetButton final : public Button {
public:
    SheetButton(std::string title, bool isDefault)
        : isDefault_(isDefault)
        , line_(AttributedString(title, titleAttributes()))
    {
        setTitle(std::move(title));
        if (isDefault_)
            setKeyEquivalent("\r");
    }
    [[nodiscard]] double preferredWidth() const { return std::max(80.0, line_.width() + 2 * buttonPadding); }
    [[nodiscard]] bool isFlipped() const override { return true; }
    void draw(const Rect&, GraphicsContext& context) override
    {
        const Rect b = bounds();
        const Color fill = isDefault_ ? Color::fromHex(isHighlighted() ? 0xB8621A : 0xD67520)
                                      : Color::dynamic("alertButton", Color::fromHex(isHighlighted() ? 0xE4DED6 : 0xF1ECE6),
                                          Color::fromHex(isHighlighted() ? 0x4A433D : 0x3A342F));
        context.setFillColor(fill);
        context.fill(Path::roundedRect(b.insetBy(0.5, 0.5), 6));
        const TypographicBounds t = line_.typographicBounds();
        AttributedString colored = line_.attributedString();
        TextAttributes color;
        color.foregroundColor = isDefault_ ? Color::fromHex(0xFFFFFF) : textColor();
        colored.addAttributes(color, { 0, colored.length() });
        TextLine(colored).draw(context,
            { (b.width() - t.width) / 2, (b.height() + t.ascent - t.descent) / 2 });
    }

private:
    bool isDefault_;
    TextLine line_;
};

} // namespace

struct AlertSheetView::Lines {
    std::vector<TextLine> message;
    std::vector<TextLine> informative;
};

AlertSheetView::AlertSheetView(const Alert& alert, std::function<void(int)> choose)
    : lines_(std::make_unique<Lines>())
{
    const double textWidth = width - 2 * margin;
    TextAttributes bold;
    bold.font = Font::boldSystemFont(13);
    bold.foregroundColor = textColor();
    TextAttributes plain;
    plain.font = Font::systemFont(11);
    plain.foregroundColor = textColor();
    lines_->message = wrapped(AttributedString(alert.messageText, bold), textWidth);
    lines_->informative = wrapped(AttributedString(alert.informativeText, plain), textWidth);
    std::vector<std::string> titles = alert.buttons();
    if (titles.empty())
        titles.push_back("OK");
    for (std::size_t i = 0; i < titles.size(); ++i) {
        auto button = std::make_shared<SheetButton>(titles[i], i == 0);
        const int response = Alert::firstButtonReturn + static_cast<int>(i);
        button->setAction([choose, response](Control&) {
            if (choose)
                choose(response);
        });
        buttons_.push_back(button);
        addSubview(button);
    }
    setFrame(Rect(0, 0, width, fittingHeight()));
    setNeedsLayout(true);
}

AlertSheetView::~AlertSheetView() = default;

double AlertSheetView::fittingHeight() const
{
    double height = margin;
    for (const auto& line : lines_->message) {
        const auto b = line.typographicBounds();
        height += b.ascent + b.descent + b.leading;
    }
    if (!lines_->informative.empty())
        height += gap;
    for (const auto& line : lines_->informative) {
        const auto b = line.typographicBounds();
        height += b.ascent + b.descent + b.leading;
    }
    return height + margin + buttonHeight + margin;
}

void AlertSheetView::layout()
{
    // Right to left from the first (default) button.
    double right = bounds().width() - margin;
    const double y = bounds().height() - margin - buttonHeight;
    for (const auto& button : buttons_) {
        const double w = static_cast<SheetButton&>(*button).preferredWidth();
        button->setFrame(Rect(right - w, y, w, buttonHeight));
        right -= w + buttonSpacing;
    }
}

void AlertSheetView::draw(const Rect&, GraphicsContext& context)
{
    context.setFillColor(sheetColor());
    context.fillRect(bounds());
    double y = margin;
    auto drawLines = [&](const std::vector<TextLine>& lines) {
        for (const auto& line : lines) {
            const auto b = line.typographicBounds();
            line.draw(context, { margin, y + b.ascent });
            y += b.ascent + b.descent + b.leading;
        }
    };
    drawLines(lines_->message);
    if (!lines_->informative.empty())
        y += gap;
    drawLines(lines_->informative);
}

void AlertSheetView::keyDown(const Event& event)
{
    for (const auto& button : buttons_)
        if (button->performKeyEquivalent(event))
            return;
    // Escape answers the last button, the one that cancels.
    if (event.keyCode() == KeyCode::escape && buttons_.size() > 1) {
        buttons_.back()->performClick();
        return;
    }
    View::keyDown(event);
}

} // namespace quix::app
