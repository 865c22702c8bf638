#pragma once

// The kit's single-line inputs: a text field (plain or secure, with an
// optional leading symbol) and an integer field, each an inner platform
// field inside a drawn box. The box is the only chrome: the inner field
// draws no border, background or focus ring, and is widened by 2 points on
// each side so its text lines up with the box's padding.
//
// Return submits through the inner field's action; merely leaving the field
// (Tab, a click elsewhere) does not. Escape is offered to the owner's
// cancel action first. A number field commits what was typed on Return and
// when editing ends; typing alone changes nothing.
//
// Inner fields inside a disabled selectable row take no focus, are skipped
// by the key view loop and tell assistive technology they are disabled.
//
// Main thread only.

#include "QuixKit/Box.h"
#include "QuixKit/SymbolView.h"

#include "Platform/UI/Font.h"
#include "Platform/UI/SecureTextField.h"
#include "Platform/UI/TextField.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace quix::app::QuixKit {

// What both inner field classes share: they refuse focus inside a disabled
// selectable row, and keep their accessibility's enabled flag in step.
template<typename Base>
class KitFieldText : public Base {
public:
    using Base::Base;

    // Enabled (selectable) and not inside a disabled selectable row.
    [[nodiscard]] bool isAccessibilityEnabled() const;
    // Brings the accessibility's enabled flag up to date; the enclosing row
    // calls it when its enabled state changes.
    void refreshAccessibilityEnabled();

    [[nodiscard]] bool acceptsFirstResponder() const override;
    [[nodiscard]] bool canBecomeKeyView() const override;
    void viewDidMoveToSuperview() override;
};

using FieldText = KitFieldText<app::TextField>;
using SecureFieldText = KitFieldText<app::SecureTextField>;

// Updates the accessibility of every kit inner field under `root`.
void refreshFieldAccessibility(View& root);

// The kit's field styling: no border, bezel, background or focus ring; the
// given font, the primary text colour and the placeholder; one line that
// never wraps and scrolls sideways.
void styleField(app::TextField& field, const Font& font, const std::string& placeholder);

// Integers as the fields show them: decimal with grouping, no fractions.
[[nodiscard]] std::string formatInteger(std::int64_t value);
// What a number field reads from its text: the integer the decimal format
// parses (fractions cut off), or 0 when nothing parses.
[[nodiscard]] std::int64_t parseInteger(const std::string& text);

class TextField : public Box, private TextFieldDelegate {
public:
    static constexpr EdgeInsets defaultPadding { 7, 11, 7, 11 };
    static constexpr double innerInset = 2;
    static constexpr double iconPointSize = 11;
    static constexpr double iconGap = 7;

    TextField(const std::string& text, const std::string& placeholder, std::optional<std::string> iconName = std::nullopt,
        bool secure = false, bool monospaced = false, std::function<void(const std::string&)> onChange = {},
        std::function<void()> onSubmit = {});

    [[nodiscard]] app::TextField& field() const { return *field_; }
    [[nodiscard]] const std::optional<Symbol>& icon() const { return icon_; }
    [[nodiscard]] SymbolView* iconView() const { return iconView_.get(); }

    std::function<void(const std::string&)> onChange;
    std::function<void()> onSubmit;
    // When set, Escape calls it instead of the field's own cancel handling.
    std::function<void()> onCancel;

    // Sets the text only when it differs; calls no action.
    void setText(const std::string& text);

    // 0 without an icon; else the symbol's alignment width and its gap.
    [[nodiscard]] double iconRoom() const;

    [[nodiscard]] Size intrinsicContentSize() const override;
    void layout() override;

private:
    void textDidChange(TextView& textView) override;
    bool doCommand(TextView& textView, std::string_view command) override;
    void submitted();
    [[nodiscard]] double glyphWidth() const;

    std::shared_ptr<app::TextField> field_;
    std::optional<Symbol> icon_;
    std::shared_ptr<SymbolView> iconView_;
};

class NumberField : public Box, private TextFieldDelegate {
public:
    static constexpr EdgeInsets defaultPadding { 7, 11, 7, 11 };
    static constexpr double innerInset = 2;

    NumberField(std::int64_t value, double width, const std::string& placeholder,
        std::function<void(std::int64_t)> onChange = {}, std::function<void()> onSubmit = {});

    [[nodiscard]] app::TextField& field() const { return *field_; }
    [[nodiscard]] std::int64_t value() const { return value_; }
    // Shows the value; a field already showing it is left alone.
    void setValue(std::int64_t value);
    [[nodiscard]] double width() const { return width_; }

    std::function<void(std::int64_t)> onChange;
    std::function<void()> onSubmit;

    // Takes the field's integer as the value when it differs, and tells
    // `onChange`.
    void commit();

    [[nodiscard]] Size intrinsicContentSize() const override;
    void layout() override;

private:
    void controlTextDidEndEditing(app::TextField& field, TextMovement movement) override;
    void submitted();

    std::shared_ptr<app::TextField> field_;
    std::int64_t value_ { 0 };
    double width_ { 0 };
};

} // namespace quix::app::QuixKit
