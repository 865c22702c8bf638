#pragma once

// Views that take a width of their own choosing when offered one: a short
// text reports its own width rather than the whole offer. Rows use it to
// size the control they hold.

namespace quix::app::QuixKit {

class ProposedWidthSizing {
public:
    [[nodiscard]] virtual double widthForProposal(double proposedWidth) const = 0;

protected:
    ~ProposedWidthSizing() = default;
};

} // namespace quix::app::QuixKit
