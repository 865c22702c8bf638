#include "Platform/UI/TextField.h"

#include "Platform/UI/GraphicsContext.h"
#include "Platform/UI/Path.h"
#include "Platform/UI/TextLine.h"
#include "Platform/UI/Window.h"

namespace quix::app {

namespace {

constexpr double borderRadius = 5;

} // namespace

TextField::TextField(const Rect& frame)
    : TextView(frame)
{
    setSingleLine(true);
    applyStyle();
}

TextField::~TextField() = default;

Color TextField::placeholderTextColor()
{
    static const Color color
        = Color::dynamic("placeholderTextColor", Color::black().withAlphaComponent(0.25), Color::white(1, 0.25));
    return color;
}

Color TextField::borderColor()
{
    static const Color color
        = Color::dynamic("textFieldBorderColor", Color::black().withAlphaComponent(0.2), Color::white(1, 0.2));
    return color;
}

Color TextField::fieldBackgroundColor()
{
    static const Color color = Color::dynamic("textBackgroundColor", Color::white(1), Color::fromHex(0x1E1E1E));
    return color;
}

void TextField::setPlaceholderString(std::string placeholder)
{
    placeholder_ = std::move(placeholder);
    setNeedsDisplay();
}

void TextField::setBezeled(bool bezeled)
{
    bezeled_ = bezeled;
    applyStyle();
}

void TextField::setBordered(bool bordered)
{
    bordered_ = bordered;
    applyStyle();
}

void TextField::setDrawsBackground(bool drawsBackground)
{
    drawsBackground_ = drawsBackground;
    applyStyle();
}

void TextField::applyStyle()
{
    const bool framed = bezeled_ || bordered_;
    setTextContainerInset(framed ? Size(4, 3) : Size(2, 1));
    setBackgroundColor(drawsBackground_ && !bezeled_ ? std::optional<Color>(fieldBackgroundColor()) : std::nullopt);
    invalidateIntrinsicContentSize();
    setNeedsDisplay();
}

void TextField::setDelegate(TextFieldDelegate* delegate)
{
    fieldDelegate_ = delegate;
    TextView::setDelegate(delegate);
}

Size TextField::intrinsicContentSize() const
{
    return { noIntrinsicMetric, font().lineHeight() + 2 * textContainerInset().height };
}

void TextField::draw(const Rect& dirty, GraphicsContext& context)
{
    const Rect box = bounds().insetBy(0.5, 0.5);
    if (bezeled_) {
        if (drawsBackground_) {
            context.setFillColor(fieldBackgroundColor());
            context.fill(Path::roundedRect(box, borderRadius));
        }
        context.setStrokeColor(borderColor());
        context.setLineWidth(1);
        context.stroke(Path::roundedRect(box, borderRadius));
    } else if (bordered_) {
        context.setStrokeColor(borderColor());
        context.setLineWidth(1);
        context.strokeRect(box);
    }
    TextView::draw(dirty, context);
    if (length() == 0 && !hasMarkedText() && !placeholder_.empty()) {
        TextAttributes attributes;
        attributes.font = font();
        attributes.foregroundColor = placeholderTextColor();
        const TextLine line(AttributedString(placeholder_, attributes));
        const Point origin = textContainerOrigin();
        line.draw(context, { origin.x, origin.y + font().ascender() });
    }
}

void TextField::didChangeText()
{
    if (!editing_) {
        editing_ = true;
        if (fieldDelegate_)
            fieldDelegate_->controlTextDidBeginEditing(*this);
    }
    TextView::didChangeText();
}

void TextField::endEditing(TextMovement movement)
{
    if (!editing_)
        return;
    editing_ = false;
    if (fieldDelegate_)
        fieldDelegate_->controlTextDidEndEditing(*this, movement);
}

bool TextField::handleCommand(std::string_view command)
{
    if (command == "insertNewline:") {
        endEditing(TextMovement::Return);
        if (action_)
            action_(*this);
        return true;
    }
    if (command == "insertTab:" || command == "insertBacktab:") {
        const bool forward = command == "insertTab:";
        endEditing(forward ? TextMovement::Tab : TextMovement::Backtab);
        if (Window* owner = window()) {
            if (View* next = forward ? nextValidKeyView() : previousValidKeyView())
                owner->makeFirstResponder(next);
        }
        return true;
    }
    // Up and down have no other line to go to: they go to the ends.
    if (command == "moveUp:" || command == "pageUp:")
        return TextView::handleCommand("moveToBeginningOfDocument:");
    if (command == "moveDown:" || command == "pageDown:")
        return TextView::handleCommand("moveToEndOfDocument:");
    if (command == "moveUpAndModifySelection:" || command == "pageUpAndModifySelection:")
        return TextView::handleCommand("moveToBeginningOfDocumentAndModifySelection:");
    if (command == "moveDownAndModifySelection:" || command == "pageDownAndModifySelection:")
        return TextView::handleCommand("moveToEndOfDocumentAndModifySelection:");
    return TextView::handleCommand(command);
}

bool TextField::resignFirstResponder()
{
    const bool resigned = TextView::resignFirstResponder();
    if (resigned)
        endEditing(TextMovement::Other);
    return resigned;
}

} // namespace quix::app
