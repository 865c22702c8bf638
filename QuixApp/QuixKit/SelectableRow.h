#pragma once

// The kit's list row: a kit button around any content view, with a rounded
// highlight when it is selected, marked, hovered or recently active, an
// action on click and optionally another on double click.
//
// The rows of one list share a SelectionGlide, which remembers the selected
// row so that a newly selected row's highlight glides over from the old one
// on a spring instead of jumping.
//
// A disabled row disables what is inside it: kit buttons inside it count as
// disabled, its content fades, it takes the clicks meant for its controls,
// and typing in a field inside it stops.
//
// Rows are made with `make` (a glide holds them weakly). Main thread only.

#include "QuixKit/Box.h"
#include "QuixKit/ButtonBase.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace quix::app::QuixKit {

class SelectableRow;

// Shared by the rows of one list, each holding it strongly.
class SelectionGlide {
public:
    // The row selected now; empty once it is released.
    std::weak_ptr<SelectableRow> selectedRow;
};

class SelectableRow : public ButtonBase, public WidthSizing {
    struct Passkey { };

public:
    static constexpr EdgeInsets contentInsets { 8, 10, 8, 10 };
    static constexpr double highlightCornerRadius = 8;
    // The face and the content's opacity while disabled.
    static constexpr double disabledAlpha = 0.5;
    // The highlight's glide, under this key on the fill layer.
    static constexpr const char* glideAnimationKey = "glide";

    // A row starting selected takes the glide's selection without gliding.
    // `showsPointer`: the pointing hand over the row.
    [[nodiscard]] static std::shared_ptr<SelectableRow> make(std::shared_ptr<View> content, bool selected = false,
        bool marked = false, bool showsPointer = true, std::shared_ptr<SelectionGlide> glide = nullptr,
        std::function<void()> action = nullptr, std::function<void()> doubleClick = nullptr);
    SelectableRow(Passkey, std::shared_ptr<View> content, bool selected, bool marked, bool showsPointer,
        std::shared_ptr<SelectionGlide> glide, std::function<void()> action, std::function<void()> doubleClick);

    // The strength of the recency highlight for a recency position (0 the
    // most recent): 1, 0.75, 0.5, 0.3, 0.15, then none.
    [[nodiscard]] static double recencyTint(std::optional<int> position);
    // True when an ancestor of `view` is a row whose own enabled flag is off.
    [[nodiscard]] static bool disabledByEnclosingRow(const View& view);
    // The text a view shows, for accessibility labels: a text view's text,
    // a field's string, else the non-empty texts of the subviews joined
    // with ", ".
    [[nodiscard]] static std::string accessibilityText(const View& view);

    [[nodiscard]] const std::shared_ptr<View>& contentView() const { return content_; }
    [[nodiscard]] const std::shared_ptr<SelectionGlide>& glide() const { return glide_; }

    [[nodiscard]] bool isSelected() const { return selected_; }
    // A change glides the highlight over from the list's previous selection.
    void setSelected(bool selected);
    [[nodiscard]] bool isMarked() const { return marked_; }
    void setMarked(bool marked);
    [[nodiscard]] double recencyTintValue() const { return recencyTint_; }
    // Values above 1 count as 1; 0 is none.
    void setRecencyTint(double tint);
    [[nodiscard]] bool isAccessibilitySelected() const { return selected_; }

    // Run after the click action when a click is the second of a double one.
    std::function<void()> doubleClick;

    // Withdraws from the glide, deselects and stops a glide under way.
    void prepareForReuse();

    void setEnabled(bool enabled) override;
    [[nodiscard]] double cornerRadius(Size size) const override;
    [[nodiscard]] Size intrinsicContentSize() const override;
    [[nodiscard]] double heightForWidth(double width) const override;
    void layout() override;
    [[nodiscard]] View* hitTest(Point pointInSuperview) override;
    void mouseDown(const Event& event) override;
    void mouseUp(const Event& event) override;

protected:
    void styleLayers() override;

private:
    void selectionChanged();
    void enabledChanged();
    void runDoubleClickIfAsked();

    std::shared_ptr<View> content_;
    std::shared_ptr<SelectionGlide> glide_;
    bool selected_ { false };
    bool marked_ { false };
    double recencyTint_ { 0 };
    // The click count of the press under way.
    std::optional<int> pressClickCount_;
};

} // namespace quix::app::QuixKit
