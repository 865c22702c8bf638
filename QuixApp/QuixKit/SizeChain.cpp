#include "QuixKit/SizeChain.h"

#include "Platform/UI/View.h"

namespace quix::app::QuixKit {

void sizeDidChange(View& view)
{
    for (View* ancestor = view.superview(); ancestor != nullptr; ancestor = ancestor->superview()) {
        ancestor->invalidateIntrinsicContentSize();
        ancestor->setNeedsLayout(true);
        if (auto* observer = dynamic_cast<SizeObserver*>(ancestor)) {
            observer->descendantSizeDidChange();
            return;
        }
    }
}

} // namespace quix::app::QuixKit
