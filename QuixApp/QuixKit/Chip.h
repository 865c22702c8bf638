#pragma once

// A capsule standing for one item or filter: a text button with an
// optional symbol and, when the chip can be removed, a small remove button
// at its right. The chip paints the capsule and its outline; its buttons
// paint no face of their own. Its parts are fixed when it is made.
//
// Main thread only.

#include "QuixKit/ButtonBase.h"

#include "Platform/UI/Layer.h"
#include "Platform/UI/View.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace quix::app::QuixKit {

class Chip final : public View {
public:
    // The text with its optional symbol.
    class ChipButton : public ButtonBase {
    public:
        ChipButton(std::string text, std::optional<std::string> icon);

        [[nodiscard]] const std::string& text() const { return text_; }
        [[nodiscard]] const std::optional<std::string>& icon() const { return icon_; }
        // The text's width to backing pixels and its line height, with the
        // symbol and its gap before it.
        [[nodiscard]] Size contentSize() const;
        [[nodiscard]] Size intrinsicContentSize() const override { return contentSize(); }

    protected:
        void drawContent(const Rect& rect, GraphicsContext& context) override;
        void styleLayers() override;

    private:
        [[nodiscard]] Size iconSize() const;

        std::string text_;
        std::optional<std::string> icon_;
    };

    // A small "xmark"; also used on its own by attachment chips.
    class RemoveButton : public ButtonBase {
    public:
        RemoveButton();

        [[nodiscard]] Size intrinsicContentSize() const override;

    protected:
        void drawContent(const Rect& rect, GraphicsContext& context) override;
        void styleLayers() override;
    };

    static constexpr double horizontalPadding = 10;
    static constexpr double verticalPadding = 5;
    static constexpr double removeGap = 6;

    // Without `onPress` the text does nothing when pressed; without
    // `onRemove` there is no remove button. The tooltip is `help`, else
    // the text.
    Chip(std::string text, std::optional<std::string> icon = std::nullopt,
        std::optional<std::string> help = std::nullopt, std::function<void()> onPress = {},
        std::function<void()> onRemove = {});

    [[nodiscard]] ChipButton& main() const { return *main_; }
    [[nodiscard]] RemoveButton* removeButton() const { return removeButton_.get(); }
    [[nodiscard]] Layer& capsule() const { return *capsule_; }
    [[nodiscard]] Layer& outline() const { return *outline_; }

    [[nodiscard]] bool isFlipped() const override { return true; }
    [[nodiscard]] Size intrinsicContentSize() const override;
    void layout() override;
    void viewDidChangeEffectiveAppearance() override;

private:
    class Backdrop;

    std::shared_ptr<ChipButton> main_;
    std::shared_ptr<RemoveButton> removeButton_;
    std::shared_ptr<Layer> capsule_;
    std::shared_ptr<Layer> outline_;
    std::shared_ptr<View> backdrop_;
};

} // namespace quix::app::QuixKit
