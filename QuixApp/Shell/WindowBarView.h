#pragma once

// The title-bar strip of secondary windows and sheets: a drag area. A click
// drags the window; a double click zooms it. In a sheet it does nothing:
// sheets stay where their parent puts them.

#include "Platform/UI/View.h"

namespace quix::app::shell {

class WindowBarView final : public View {
public:
    WindowBarView();

    [[nodiscard]] bool acceptsFirstMouse(const Event* event) const override;
    void mouseDown(const Event& event) override;
    void viewDidMoveToWindow() override;
};

} // namespace quix::app::shell
