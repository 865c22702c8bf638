#include "QuixKit/ReducedMotion.h"

#include "Platform/UI/View.h"

namespace quix::app::QuixKit {

bool reducesMotion(const View& view)
{
    for (const View* v = &view; v; v = v->superview())
        if (const auto* inherits = dynamic_cast<const InheritsReducedMotion*>(v); inherits && inherits->inheritedReduceMotion())
            return true;
    return false;
}

} // namespace quix::app::QuixKit
