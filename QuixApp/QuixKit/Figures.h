#pragma once

// Drawn views that present numbers on dashboards and report pages: a
// statistic tile's content (an upper-case title, a large tabular value, up
// to two lines of caption), a figure (a big number over its title, with an
// optional wrapping caption) and a chart's heading (a title with a wrapping
// subtitle and an optional accessory view at its right). Each draws its own
// text, is as tall as its text at a width and has no width of its own.
//
// Main thread only.

#include "QuixKit/Box.h"
#include "QuixKit/Line.h"
#include "QuixKit/Tone.h"

#include "Platform/UI/View.h"

#include <memory>
#include <optional>
#include <string>

namespace quix::app::QuixKit {

class StatTileContent final : public View, public WidthSizing {
public:
    static constexpr double gap = 6;
    static constexpr double valueMinimumScale = 0.6;

    StatTileContent(std::string title, std::string value, std::optional<std::string> caption = std::nullopt,
        std::optional<std::string> symbol = std::nullopt, QuixTone tone = QuixTone::neutral);

    [[nodiscard]] Line titleLine() const;
    [[nodiscard]] Line valueLine() const;
    // Two caption lines are always kept, whether the caption needs them.
    [[nodiscard]] double captionHeight(double width) const;

    [[nodiscard]] double heightForWidth(double width) const override;
    [[nodiscard]] Size intrinsicContentSize() const override;
    [[nodiscard]] bool isFlipped() const override { return true; }
    void draw(const Rect& dirty, GraphicsContext& context) override;
    void viewDidChangeEffectiveAppearance() override;

private:
    std::string title_;
    std::string value_;
    std::optional<std::string> caption_;
    std::optional<std::string> symbol_;
    QuixTone tone_;
};

// A statistic tile: the content in a rounded card with 12 points of padding.
[[nodiscard]] std::shared_ptr<Box> statTile(std::string title, std::string value,
    std::optional<std::string> caption = std::nullopt, std::optional<std::string> symbol = std::nullopt,
    QuixTone tone = QuixTone::neutral);

class Figure final : public View, public WidthSizing {
public:
    static constexpr double valueMinimumScale = 0.7;

    // `large`: the value at 21 points instead of 15; `warning`: the value in
    // the warning colour; `partial`: the caption in the warning colour.
    Figure(std::string value, std::string title, std::optional<std::string> caption = std::nullopt,
        bool partial = false, bool large = false, bool warning = false);

    [[nodiscard]] Line valueLine() const;

    [[nodiscard]] double heightForWidth(double width) const override;
    [[nodiscard]] Size intrinsicContentSize() const override;
    [[nodiscard]] bool isFlipped() const override { return true; }
    void draw(const Rect& dirty, GraphicsContext& context) override;

private:
    std::string value_;
    std::string title_;
    std::optional<std::string> caption_;
    bool partial_;
    bool large_;
    bool warning_;
};

class ChartHeader final : public View, public WidthSizing {
public:
    static constexpr double accessoryGap = 8;

    ChartHeader(std::string title, std::optional<std::string> subtitle = std::nullopt,
        std::shared_ptr<View> accessory = nullptr);

    // The bounds less the accessory and its gap; not clamped.
    [[nodiscard]] double textWidth() const;

    [[nodiscard]] double heightForWidth(double width) const override;
    [[nodiscard]] Size intrinsicContentSize() const override;
    [[nodiscard]] bool isFlipped() const override { return true; }
    void layout() override;
    void draw(const Rect& dirty, GraphicsContext& context) override;

private:
    [[nodiscard]] double accessoryRoom() const;

    std::string title_;
    std::optional<std::string> subtitle_;
    std::shared_ptr<View> accessory_;
};

} // namespace quix::app::QuixKit
