#include "QuixKit/ChoiceList.h"

#include "QuixKit/Buttons.h"
#include "QuixKit/Line.h"
#include "QuixKit/Palette.h"

#include "Platform/UI/Accessibility.h"
#include "Platform/UI/ClipView.h"
#include "Platform/UI/Event.h"
#include "Platform/UI/GraphicsContext.h"
#include "Platform/UI/Layer.h"
#include "Platform/UI/SymbolImage.h"
#include "Platform/UI/Window.h"

#include <limits>
#include <utility>

namespace quix::app::QuixKit {

namespace {

constexpr double rowPadding = 8;
constexpr double textLeft = 32;
constexpr double textInsets = 40;
constexpr double subtitleGap = 3;
constexpr double checkWidth = 14;
constexpr double notePointSize = 11.5;
constexpr double listTitlePointSize = 11.5;
constexpr double actionPointSize = 13;
constexpr double estimatedRowHeight = 40;
constexpr double estimatedSubtitleHeight = 18;
constexpr double focusStrokeAlpha = 0.45;

double wrappedHeight(const std::string& text, const Font& font, double width)
{
    return static_cast<double>(wrappedLines(text, font, width).size()) * Line::lineHeight(font);
}

} // namespace

// Rows -----------------------------------------------------------------------

ChoiceRow::ChoiceRow(std::string title, std::optional<std::string> subtitle, bool enabled, bool chosen)
    : ButtonBase(Rect {})
    , title_(std::move(title))
    , subtitle_(std::move(subtitle))
    , chosen_(chosen)
{
    pressScales = false;
    disabledOpacity = 1;
    setEnabled(enabled);
    accessibility().label = subtitle_ ? title_ + ", " + *subtitle_ : title_;
    updateAppearance(false);
}

void ChoiceRow::setFocused(bool focused)
{
    focused_ = focused;
    updateAppearance(true);
}

double ChoiceRow::heightForWidth(double width) const
{
    const double text = width - textInsets;
    double height = 2 * rowPadding + wrappedHeight(title_, Font::systemFont(titlePointSize), text);
    if (subtitle_)
        height += wrappedHeight(*subtitle_, Font::systemFont(subtitlePointSize), text) + subtitleGap;
    return height;
}

double ChoiceRow::cornerRadius(Size size) const
{
    static_cast<void>(size);
    return rowCornerRadius;
}

void ChoiceRow::drawContent(const Rect& rect, GraphicsContext& context)
{
    if (chosen_) {
        if (const auto check = SymbolImage::named("checkmark", { 11, FontWeight::Semibold })) {
            const Rect box { rowPadding, rowPadding, checkWidth, rect.height() - 2 * rowPadding };
            const Size s = check->size();
            check->draw(context, { box.midX() - s.width / 2, box.midY() - s.height / 2, s.width, s.height },
                accentInk());
        }
    }
    const double width = rect.width() - textInsets;
    const Font titleFont = Font::systemFont(titlePointSize);
    const double titleHeight = drawWrappedText(context, title_, titleFont, isEnabled() ? ink() : tertiaryInk(),
        std::numeric_limits<std::size_t>::max(), { textLeft, rowPadding, width, 10000 });
    if (subtitle_) {
        drawWrappedText(context, *subtitle_, Font::systemFont(subtitlePointSize), secondaryInk(),
            std::numeric_limits<std::size_t>::max(), { textLeft, rowPadding + titleHeight + subtitleGap, width, 10000 });
    }
}

void ChoiceRow::styleLayers()
{
    if (chosen_)
        fill().setBackgroundColor(resolvedForLayer(accentWash()));
    else if (focused_ || isHovering() || isPressed())
        fill().setBackgroundColor(resolvedForLayer(insetFill()));
    else
        fill().setBackgroundColor(Color::clear());
    stroke().setBorderColor(focused_ ? resolvedForLayer(accentInk().withAlphaComponent(focusStrokeAlpha)) : Color::clear());
}

ChoiceActionRow::ChoiceActionRow(std::string title)
    : ButtonBase(Rect {})
    , title_(std::move(title))
{
    pressScales = false;
    accessibility().label = title_;
    updateAppearance(false);
}

Size ChoiceActionRow::intrinsicContentSize() const
{
    return { noIntrinsicMetric, Line::lineHeight(Font::systemFont(actionPointSize)) + 2 * rowPadding };
}

Path ChoiceActionRow::shapePath(const Rect& rect) const
{
    return Path::rect(rect);
}

void ChoiceActionRow::drawContent(const Rect& rect, GraphicsContext& context)
{
    static_cast<void>(rect);
    Line { title_, Font::systemFont(actionPointSize), accentInk() }.drawAtPoint(context, { rowPadding, rowPadding });
}

void ChoiceActionRow::styleLayers()
{
    fill().setBackgroundColor(Color::clear());
    stroke().setBorderColor(Color::clear());
}

void ChoiceDivider::draw(const Rect& dirty, GraphicsContext& context)
{
    static_cast<void>(dirty);
    context.setFillColor(hairline());
    context.setCompositingOperation(CompositingOperation::SourceOver);
    context.fillRect(bounds());
}

// The list -------------------------------------------------------------------

ChoiceListBase::ChoiceListBase(const std::string& title, const std::optional<std::string>& note,
    const std::optional<std::string>& actionTitle, std::function<void()> action)
    : View(Rect { 0, 0, listWidth, 100 })
    , titleLine_(std::make_shared<TextLine>(Line { title, Font::systemFont(listTitlePointSize), secondaryInk() }))
    , scroll_(std::make_shared<ScrollView>(Rect {}))
    , stack_(std::make_shared<FlippedView>(Rect {}))
    , divider_(std::make_shared<ChoiceDivider>(Rect {}))
{
    setWantsLayer(true);
    accessibility().identifier = identifier;
    addSubview(titleLine_);
    scroll_->setHasVerticalScroller(true);
    scroll_->setAutohidesScrollers(true);
    scroll_->setDocumentView(stack_);
    addSubview(scroll_);
    if (note) {
        note_ = std::make_shared<WrappedText>(*note, Font::systemFont(notePointSize), secondaryInk());
        addSubview(note_);
    }
    if (actionTitle && action) {
        addSubview(divider_);
        actionRow_ = std::make_shared<ChoiceActionRow>(*actionTitle);
        actionRow_->onPress = std::move(action);
        addSubview(actionRow_);
    }
}

void ChoiceListBase::showEmptyLine(bool show)
{
    if (!show) {
        if (empty_)
            empty_->removeFromSuperview();
        empty_.reset();
        return;
    }
    if (empty_)
        return;
    empty_ = std::make_shared<TextLine>(Line { emptyText, Font::systemFont(13), tertiaryInk() });
    stack_->addSubview(empty_);
}

void ChoiceListBase::layoutList()
{
    double y = 8;
    const double titleHeight = Line::lineHeight(titleLine_->line().font);
    titleLine_->setFrame({ 16, 12, 278, titleHeight });
    y = 12 + titleHeight + 8;

    double m = 0;
    for (ChoiceRow* row : rowViews()) {
        const double h = row->heightForWidth(rowWidth);
        row->setFrame({ 0, m, rowWidth, h });
        m += h + rowGap;
    }
    if (empty_) {
        const double h = Line::lineHeight(empty_->line().font);
        empty_->setFrame({ 8, 8, 278, h });
        m = 8 + h + 10;
    }
    stack_->setFrame({ 0, 0, rowWidth, std::max(0.0, m - rowGap) });

    const auto count = static_cast<double>(rowViews().size());
    const double estimate = estimatedRowHeight * count + estimatedSubtitleHeight * static_cast<double>(subtitledChoices());
    const double scrollHeight = std::min(std::max(estimate, minimumScrollHeight), maximumScrollHeight);
    scroll_->setFrame({ 8, y, rowWidth, scrollHeight });
    y += scrollHeight + 8;

    if (note_) {
        const double h = note_->heightForWidth(278);
        note_->setFrame({ 16, y, 278, h });
        y += h + 8;
    }
    if (divider_->superview() == this) {
        divider_->setFrame({ 8, y, rowWidth, 1 });
        y += 9;
    }
    if (actionRow_) {
        const double h = actionRow_->intrinsicContentSize().height;
        actionRow_->setFrame({ 8, y, rowWidth, h });
        y += h + 8;
    }
    setFrameSize({ listWidth, y });
}

void ChoiceListBase::updateFocus(bool scroll)
{
    const std::vector<ChoiceRow*> rows = rowViews();
    const std::optional<std::size_t> highlighted = highlightedRow();
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const bool focused = hasKeys_ && highlighted == i;
        if (rows[i]->isFocused() != focused)
            rows[i]->setFocused(focused);
    }
    if (!scroll || !highlighted)
        return;
    // Brings the highlighted row's frame into the visible part of the stack.
    ClipView& clip = scroll_->contentView();
    const Rect visible = clip.documentVisibleRect();
    const Rect row = rows[*highlighted]->frame();
    double top = visible.minY();
    if (row.minY() < visible.minY())
        top = row.minY();
    else if (row.maxY() > visible.maxY())
        top = row.maxY() - visible.height();
    if (top != visible.minY()) {
        clip.scrollTo({ visible.minX(), top });
        scroll_->reflectScrolledClipView(clip);
    }
}

void ChoiceListBase::viewDidMoveToWindow()
{
    View::viewDidMoveToWindow();
    if (Window* owner = window(); owner != nullptr && owner->firstResponder() != this)
        owner->makeFirstResponder(this);
}

bool ChoiceListBase::becomeFirstResponder()
{
    hasKeys_ = true;
    updateFocus(true);
    return true;
}

bool ChoiceListBase::resignFirstResponder()
{
    hasKeys_ = false;
    updateFocus(true);
    return true;
}

void ChoiceListBase::keyDown(const Event& event)
{
    switch (event.keyCode()) {
    case KeyCode::returnKey:
    case KeyCode::keypadEnter:
        pickHighlighted();
        return;
    case KeyCode::escape:
        cancelList();
        return;
    case KeyCode::downArrow:
        moveHighlight(1);
        updateFocus(true);
        return;
    case KeyCode::upArrow:
        moveHighlight(-1);
        updateFocus(true);
        return;
    default:
        View::keyDown(event);
    }
}

bool ChoiceListBase::performAction(std::string_view action, Responder* sender)
{
    if (action == "cancelOperation:") {
        cancelList();
        return true;
    }
    return View::performAction(action, sender);
}

bool ChoiceListBase::respondsToAction(std::string_view action) const
{
    return action == "cancelOperation:" || View::respondsToAction(action);
}

void ChoiceListBase::updateLayer()
{
    const ColorComponents c = cardFill().resolved(effectiveAppearance());
    if (Layer* own = layer())
        own->setBackgroundColor(Color::srgb(c.red, c.green, c.blue, c.alpha));
}

} // namespace quix::app::QuixKit
