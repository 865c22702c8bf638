#include "QuixKit/Fields.h"

#include "QuixKit/Palette.h"
#include "QuixKit/SelectableRow.h"

#include "Platform/UI/Accessibility.h"
#include "Platform/UI/SymbolImage.h"

#include <unicode/unum.h>
#include <unicode/ustring.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>
#include <vector>

namespace quix::app::QuixKit {

namespace {

// ICU's decimal format for the process's locale, made once per call: the
// fields format seldom, and a shared formatter would need a lock.
class DecimalFormat {
public:
    DecimalFormat()
    {
        UErrorCode status = U_ZERO_ERROR;
        format_ = unum_open(UNUM_DECIMAL, nullptr, 0, nullptr, nullptr, &status);
        if (U_FAILURE(status)) {
            format_ = nullptr;
            return;
        }
        unum_setAttribute(format_, UNUM_MAX_FRACTION_DIGITS, 0);
    }
    ~DecimalFormat()
    {
        if (format_)
            unum_close(format_);
    }
    DecimalFormat(const DecimalFormat&) = delete;
    DecimalFormat& operator=(const DecimalFormat&) = delete;

    [[nodiscard]] UNumberFormat* get() const { return format_; }

private:
    UNumberFormat* format_ { nullptr };
};

std::u16string toUtf16(const std::string& text)
{
    UErrorCode status = U_ZERO_ERROR;
    int32_t length = 0;
    u_strFromUTF8(nullptr, 0, &length, text.data(), static_cast<int32_t>(text.size()), &status);
    if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status))
        return {};
    std::u16string out(static_cast<std::size_t>(length), u'\0');
    status = U_ZERO_ERROR;
    u_strFromUTF8(out.data(), length, nullptr, text.data(), static_cast<int32_t>(text.size()), &status);
    return U_FAILURE(status) ? std::u16string {} : out;
}

std::string toUtf8(const std::u16string& text)
{
    UErrorCode status = U_ZERO_ERROR;
    int32_t length = 0;
    u_strToUTF8(nullptr, 0, &length, text.data(), static_cast<int32_t>(text.size()), &status);
    if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status))
        return {};
    std::string out(static_cast<std::size_t>(length), '\0');
    status = U_ZERO_ERROR;
    u_strToUTF8(out.data(), length, nullptr, text.data(), static_cast<int32_t>(text.size()), &status);
    return U_FAILURE(status) ? std::string {} : out;
}

void walkFields(View& view)
{
    if (auto* plain = dynamic_cast<FieldText*>(&view))
        plain->refreshAccessibilityEnabled();
    else if (auto* secure = dynamic_cast<SecureFieldText*>(&view))
        secure->refreshAccessibilityEnabled();
    for (const std::shared_ptr<View>& subview : view.subviews())
        walkFields(*subview);
}

const Color& fieldTextColor() { return ink(); }
const Color& iconColor() { return tertiaryInk(); }

} // namespace

// Inner fields ---------------------------------------------------------------

template<typename Base>
bool KitFieldText<Base>::isAccessibilityEnabled() const
{
    return this->isSelectable() && !SelectableRow::disabledByEnclosingRow(*this);
}

template<typename Base>
void KitFieldText<Base>::refreshAccessibilityEnabled()
{
    AccessibilityProperties& a11y = this->accessibility();
    a11y.role = AccessibilityRole::TextField;
    a11y.isEnabled = isAccessibilityEnabled();
}

template<typename Base>
bool KitFieldText<Base>::acceptsFirstResponder() const
{
    return Base::acceptsFirstResponder() && !SelectableRow::disabledByEnclosingRow(*this);
}

template<typename Base>
bool KitFieldText<Base>::canBecomeKeyView() const
{
    return Base::canBecomeKeyView() && !SelectableRow::disabledByEnclosingRow(*this);
}

template<typename Base>
void KitFieldText<Base>::viewDidMoveToSuperview()
{
    Base::viewDidMoveToSuperview();
    refreshAccessibilityEnabled();
}

template class KitFieldText<app::TextField>;
template class KitFieldText<app::SecureTextField>;

void refreshFieldAccessibility(View& root)
{
    walkFields(root);
}

void styleField(app::TextField& field, const Font& font, const std::string& placeholder)
{
    field.setBordered(false);
    field.setBezeled(false);
    field.setDrawsBackground(false);
    field.setFocusRingType(View::FocusRingType::None);
    field.setFont(font);
    field.setTextColor(fieldTextColor());
    field.setPlaceholderString(placeholder);
}

std::string formatInteger(std::int64_t value)
{
    const DecimalFormat format;
    if (!format.get())
        return std::to_string(value);
    UErrorCode status = U_ZERO_ERROR;
    std::u16string out(64, u'\0');
    const int32_t length = unum_formatInt64(format.get(), value, out.data(), static_cast<int32_t>(out.size()), nullptr, &status);
    if (U_FAILURE(status))
        return std::to_string(value);
    out.resize(static_cast<std::size_t>(length));
    return toUtf8(out);
}

std::int64_t parseInteger(const std::string& text)
{
    const DecimalFormat format;
    if (!format.get())
        return 0;
    const std::u16string utf16 = toUtf16(text);
    UErrorCode status = U_ZERO_ERROR;
    int32_t position = 0;
    const double parsed = unum_parseDouble(format.get(), utf16.data(), static_cast<int32_t>(utf16.size()), &position, &status);
    if (U_FAILURE(status) || !std::isfinite(parsed))
        return 0;
    // Out-of-range values saturate rather than wrap.
    constexpr double top = 9223372036854774784.0;
    return static_cast<std::int64_t>(std::clamp(std::trunc(parsed), -top, top));
}

// Text field ---------------------------------------------------------------

TextField::TextField(const std::string& text, const std::string& placeholder, std::optional<std::string> iconName,
    bool secure, bool monospaced, std::function<void(const std::string&)> onChange, std::function<void()> onSubmit)
    : Box(nullptr, defaultPadding, cardFill(), hairline(), 10)
    , onChange(std::move(onChange))
    , onSubmit(std::move(onSubmit))
{
    if (secure)
        field_ = std::make_shared<SecureFieldText>();
    else
        field_ = std::make_shared<FieldText>();
    field_->setStringValue(text);
    if (iconName)
        icon_ = Symbol { std::move(*iconName), iconPointSize, FontWeight::Medium };

    const Font font = monospaced ? Font::monospacedSystemFont(12, FontWeight::Regular) : Font::systemFont(13);
    styleField(*field_, font, placeholder);
    field_->setDelegate(this);
    field_->setAction([this](app::TextField&) { submitted(); });
    addSubview(field_);
    if (icon_) {
        iconView_ = std::make_shared<SymbolView>(*icon_, iconColor());
        iconView_->accessibility().isElement = false;
        addSubview(iconView_);
    }
}

void TextField::setText(const std::string& text)
{
    if (field_->stringValue() == text)
        return;
    field_->setStringValue(text);
}

double TextField::glyphWidth() const
{
    if (!icon_)
        return 0;
    if (const std::optional<SymbolImage> image = SymbolImage::named(icon_->name, { icon_->pointSize, icon_->weight }))
        return image->alignmentRect().size.width;
    return icon_->pointSize;
}

double TextField::iconRoom() const
{
    return icon_ ? glyphWidth() + iconGap : 0;
}

Size TextField::intrinsicContentSize() const
{
    return { noIntrinsicMetric, field_->intrinsicContentSize().height + padding.top + padding.bottom };
}

void TextField::layout()
{
    Box::layout();
    const double h = field_->intrinsicContentSize().height;
    if (iconView_ && icon_)
        iconView_->setFrame({ padding.left, padding.top, glyphWidth(), h });
    const double room = iconRoom();
    field_->setFrame({ padding.left + room - innerInset, padding.top,
        std::max(0.0, bounds().size.width - padding.left - padding.right - room) + 2 * innerInset, h });
}

void TextField::textDidChange(TextView& textView)
{
    static_cast<void>(textView);
    if (auto action = onChange)
        action(field_->stringValue());
}

bool TextField::doCommand(TextView& textView, std::string_view command)
{
    static_cast<void>(textView);
    if (command != "cancelOperation:" || !onCancel)
        return false;
    auto action = onCancel;
    action();
    return true;
}

void TextField::submitted()
{
    if (auto action = onSubmit)
        action();
}

// Number field ---------------------------------------------------------------

NumberField::NumberField(std::int64_t value, double width, const std::string& placeholder,
    std::function<void(std::int64_t)> onChange, std::function<void()> onSubmit)
    : Box(nullptr, defaultPadding, cardFill(), strongHairline(), 8)
    , onChange(std::move(onChange))
    , onSubmit(std::move(onSubmit))
    , field_(std::make_shared<FieldText>())
    , value_(value)
    , width_(width)
{
    styleField(*field_, Font::monospacedDigitSystemFont(13), placeholder);
    field_->setStringValue(formatInteger(value_));
    field_->setDelegate(this);
    field_->setAction([this](app::TextField&) { submitted(); });
    addSubview(field_);
}

void NumberField::setValue(std::int64_t value)
{
    const bool unchanged = value == value_;
    value_ = value;
    const std::string shown = formatInteger(value_);
    if (unchanged && field_->stringValue() == shown)
        return;
    field_->setStringValue(shown);
}

void NumberField::commit()
{
    const std::int64_t typed = parseInteger(field_->stringValue());
    if (typed == value_)
        return;
    setValue(typed);
    if (auto action = onChange)
        action(typed);
}

Size NumberField::intrinsicContentSize() const
{
    return { width_, field_->intrinsicContentSize().height + padding.top + padding.bottom };
}

void NumberField::layout()
{
    Box::layout();
    field_->setFrame({ padding.left - innerInset, padding.top,
        std::max(0.0, bounds().size.width - padding.left - padding.right) + 2 * innerInset,
        field_->intrinsicContentSize().height });
}

void NumberField::controlTextDidEndEditing(app::TextField& field, TextMovement movement)
{
    static_cast<void>(field);
    static_cast<void>(movement);
    commit();
}

void NumberField::submitted()
{
    commit();
    if (auto action = onSubmit)
        action();
}

} // namespace quix::app::QuixKit
