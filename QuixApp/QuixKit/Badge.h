#pragma once

// A capsule label of one short text in a tone, with an optional leading
// dot, turning spinner or symbol, for states and counts. It holds no model
// and takes no clicks; callers measure it through its intrinsic size.

#include "QuixKit/SpinnerView.h"
#include "QuixKit/Tone.h"

#include "Platform/UI/View.h"

#include <limits>
#include <memory>
#include <optional>
#include <string>

namespace quix::app::QuixKit {

class Badge final : public View {
public:
    Badge(std::string text, QuixTone tone, std::optional<std::string> icon = std::nullopt, bool dot = false,
        bool spinning = false);

    [[nodiscard]] const std::string& text() const { return text_; }
    void setText(std::string text);
    [[nodiscard]] QuixTone tone() const { return tone_; }
    void setTone(QuixTone tone);
    [[nodiscard]] const std::optional<std::string>& icon() const { return icon_; }
    void setIcon(std::optional<std::string> icon);
    [[nodiscard]] bool dot() const { return dot_; }
    void setDot(bool dot);
    [[nodiscard]] bool spinning() const { return spinning_; }
    void setSpinning(bool spinning);
    [[nodiscard]] bool compact() const { return compact_; }
    void setCompact(bool compact);
    [[nodiscard]] double maximumWidth() const { return maximumWidth_; }
    void setMaximumWidth(double width);
    // The spinner, while spinning.
    [[nodiscard]] const std::shared_ptr<QuixSpinnerView>& spinner() const { return spinner_; }

    // The width the content wants, padding included, before the maximum
    // width caps it.
    [[nodiscard]] double contentWidth() const;
    [[nodiscard]] Size intrinsicContentSize() const override;
    [[nodiscard]] bool isFlipped() const override { return true; }
    void layout() override;
    void draw(const Rect& dirty, GraphicsContext& context) override;
    void viewDidChangeEffectiveAppearance() override;

private:
    struct Part {
        double width;
        double height;
    };
    [[nodiscard]] double horizontalPadding() const;
    [[nodiscard]] double scale() const;
    [[nodiscard]] std::vector<Part> parts() const;
    void updateSpinner();
    void contentChanged();

    std::string text_;
    QuixTone tone_;
    std::optional<std::string> icon_;
    bool dot_;
    bool spinning_;
    bool compact_ { false };
    double maximumWidth_ { std::numeric_limits<double>::max() };
    std::shared_ptr<QuixSpinnerView> spinner_;
};

} // namespace quix::app::QuixKit
