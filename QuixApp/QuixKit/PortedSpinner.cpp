#include "QuixKit/PortedSpinner.h"

namespace quix::app {

std::shared_ptr<QuixSpinnerView> portedSpinner(double side, double lineWidth)
{
    auto spinner = std::make_shared<QuixSpinnerView>(Rect(0, 0, side, side));
    spinner->setFixedSize(Size { side, side });
    spinner->invalidateIntrinsicContentSize();
    spinner->setTurning(true, lineWidth);
    return spinner;
}

} // namespace quix::app
