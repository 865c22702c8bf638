#pragma once

// A single line of editable text: a text view that never wraps and takes no
// newlines, with a placeholder shown while it is empty, an optional border,
// and an end to editing. Return ends editing and runs the action; Tab and
// Shift-Tab end it and move the focus along the key view loop; losing the
// focus ends it too. The delegate hears the end of editing when the user
// changed the text since it began.
//
// Secure fields (SecureTextField) show bullets and never put their text on
// the pasteboard.

#include "Platform/UI/TextView.h"

#include <functional>
#include <optional>
#include <string>

namespace quix::app {

class TextField;

// Why editing ended.
enum class TextMovement { Other, Return, Tab, Backtab, Cancel };

class TextFieldDelegate : public TextViewDelegate {
public:
    virtual void controlTextDidBeginEditing(TextField& field) { static_cast<void>(field); }
    virtual void controlTextDidEndEditing(TextField& field, TextMovement movement)
    {
        static_cast<void>(field);
        static_cast<void>(movement);
    }
};

class TextField : public TextView {
public:
    explicit TextField(const Rect& frame = {});
    ~TextField() override;

    [[nodiscard]] std::string stringValue() const { return string(); }
    void setStringValue(std::string_view text) { setString(text); }

    [[nodiscard]] const std::string& placeholderString() const { return placeholder_; }
    void setPlaceholderString(std::string placeholder);
    [[nodiscard]] static Color placeholderTextColor();

    // A bezeled field has a rounded border and fills its background; a
    // bordered one a plain border; with neither it draws only its text (and
    // its background when it draws one).
    [[nodiscard]] bool isBezeled() const { return bezeled_; }
    void setBezeled(bool bezeled);
    [[nodiscard]] bool isBordered() const { return bordered_; }
    void setBordered(bool bordered);
    [[nodiscard]] bool drawsBackground() const { return drawsBackground_; }
    void setDrawsBackground(bool drawsBackground);
    [[nodiscard]] static Color borderColor();
    [[nodiscard]] static Color fieldBackgroundColor();

    [[nodiscard]] TextFieldDelegate* fieldDelegate() const { return fieldDelegate_; }
    void setDelegate(TextFieldDelegate* delegate);

    // Runs when Return ends editing.
    using Action = std::function<void(TextField& sender)>;
    void setAction(Action action) { action_ = std::move(action); }

    [[nodiscard]] bool isEditing() const { return editing_; }

    [[nodiscard]] Size intrinsicContentSize() const override;
    void draw(const Rect& dirty, GraphicsContext& context) override;
    bool resignFirstResponder() override;
    [[nodiscard]] bool canBecomeKeyView() const override { return isSelectable(); }

protected:
    bool handleCommand(std::string_view command) override;
    void didChangeText() override;

private:
    void endEditing(TextMovement movement);
    void applyStyle();

    std::string placeholder_;
    bool bezeled_ { true };
    bool bordered_ { false };
    bool drawsBackground_ { true };
    TextFieldDelegate* fieldDelegate_ { nullptr };
    Action action_;
    bool editing_ { false };
};

} // namespace quix::app
