#pragma once

// The selected mark of a chart and who to tell when it changes. A plain
// holder: setting `index` tells no one; the chart calls `onChange` itself.

#include <functional>
#include <optional>

namespace quix::app::QuixKit {

struct ChartSelection {
    std::optional<int> index;
    std::function<void(std::optional<int>)> onChange;
};

} // namespace quix::app::QuixKit
