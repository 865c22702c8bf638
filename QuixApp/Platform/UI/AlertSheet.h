#pragma once

// The view of an alert shown as a sheet: the message in bold, the
// informative text wrapped below it, and the buttons along the bottom edge,
// the first (the default, answered by Return) rightmost.

#include "Platform/UI/View.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace quix::app {

class Alert;
class Button;

class AlertSheetView final : public View {
public:
    // `choose` gets the response of the clicked button (1000 for the first).
    AlertSheetView(const Alert& alert, std::function<void(int response)> choose);
    ~AlertSheetView() override;

    static constexpr double width = 420;
    // The height the texts and buttons need at the sheet's width.
    [[nodiscard]] double fittingHeight() const;

    [[nodiscard]] bool isFlipped() const override { return true; }
    [[nodiscard]] bool isOpaque() const override { return true; }
    void layout() override;
    void draw(const Rect& dirty, GraphicsContext& context) override;
    void keyDown(const Event& event) override;
    [[nodiscard]] bool acceptsFirstResponder() const override { return true; }

    [[nodiscard]] const std::vector<std::shared_ptr<Button>>& buttons() const { return buttons_; }

private:
    struct Lines;
    std::unique_ptr<Lines> lines_;
    std::vector<std::shared_ptr<Button>> buttons_;
};

} // namespace quix::app
