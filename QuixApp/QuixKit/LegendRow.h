#pragma once

// One row of a chart legend: a colour swatch (or a short line, for a line
// series), the series' title with an optional muted detail, and at the
// right its value and an optional share in a column of its own. The detail
// follows the title on its line when it fits there and wraps below the
// title otherwise; every single-line text sits on one baseline.
//
// Flipped. Fixed at creation; built in code only.

#include "QuixKit/Box.h"
#include "QuixKit/Line.h"

#include "Platform/UI/Color.h"
#include "Platform/UI/View.h"

#include <optional>
#include <string>

namespace quix::app::QuixKit {

class LegendRow final : public View, public WidthSizing {
public:
    static constexpr double titleX = 17;
    static constexpr double shareColumn = 45;
    static constexpr double detailGap = 7;

    LegendRow(Color color, std::string title, std::string value, std::optional<std::string> share = std::nullopt,
        std::optional<std::string> detail = std::nullopt, bool line = false);

    [[nodiscard]] const Color& color() const { return color_; }
    [[nodiscard]] const std::string& title() const { return title_; }
    [[nodiscard]] const std::string& value() const { return value_; }
    [[nodiscard]] const std::optional<std::string>& share() const { return share_; }
    [[nodiscard]] const std::optional<std::string>& detail() const { return detail_; }
    [[nodiscard]] bool isLine() const { return line_; }

    [[nodiscard]] Line titleLine() const;
    [[nodiscard]] Line valueLine() const;
    [[nodiscard]] Line shareLine() const;
    [[nodiscard]] Line detailLine() const;

    // The value's width, and the share's column when there is a share.
    [[nodiscard]] double trailingWidth() const;
    // Whether the detail fits after the title at `width`; true without one.
    [[nodiscard]] bool detailFitsInline(double width) const;
    // From the top down to the baseline every single-line text sits on.
    [[nodiscard]] static double baseline();

    [[nodiscard]] double heightForWidth(double width) const override;
    [[nodiscard]] bool isFlipped() const override { return true; }
    [[nodiscard]] Size intrinsicContentSize() const override;
    void draw(const Rect& dirty, GraphicsContext& context) override;

private:
    // Where the detail wraps when it does not fit inline: its width.
    [[nodiscard]] double wrappedDetailWidth(double width) const;

    Color color_;
    std::string title_;
    std::string value_;
    std::optional<std::string> share_;
    std::optional<std::string> detail_;
    bool line_;
};

} // namespace quix::app::QuixKit
