#include "Platform/UI/Layer.h"

namespace quix::app {

struct Layer::Animations { };

Layer::Layer() = default;

Layer::~Layer()
{
    for (auto& sublayer : sublayers_)
        sublayer->superlayer_ = nullptr;
}

void Layer::changeProperty(const std::string&, const std::function<void(LayerState&)>& change)
{
    reportDamage();
    change(model_);
    ++contentVersion_;
    reportDamage();
}

LayerState Layer::presentation() const
{
    return model_;
}

} // namespace quix::app
