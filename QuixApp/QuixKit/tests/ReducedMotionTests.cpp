#include "QuixKit/ReducedMotion.h"

#include "Platform/UI/View.h"

#include <gtest/gtest.h>

#include <memory>

namespace quix::app {
namespace {

class Holder : public View, public QuixKit::InheritsReducedMotion {
public:
    explicit Holder(bool reduce)
        : reduce_(reduce)
    {
    }
    [[nodiscard]] bool inheritedReduceMotion() const override { return reduce_; }

private:
    bool reduce_;
};

TEST(ReducesMotion, AsksTheViewAndItsAncestorsOutwards)
{
    struct Case {
        const char* name;
        std::optional<bool> outer; // none: a plain view
        std::optional<bool> inner;
        bool expected;
    };
    const Case cases[] = {
        { "nobody says", std::nullopt, std::nullopt, false },
        { "the outer one reduces", true, std::nullopt, true },
        { "a nearer one that does not reduce does not stop the walk", true, false, true },
        { "only the nearer one reduces", false, true, true },
        { "both say no", false, false, false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::shared_ptr<View> outer = c.outer ? std::make_shared<Holder>(*c.outer) : std::make_shared<View>();
        std::shared_ptr<View> inner = c.inner ? std::make_shared<Holder>(*c.inner) : std::make_shared<View>();
        auto leaf = std::make_shared<View>();
        outer->addSubview(inner);
        inner->addSubview(leaf);
        EXPECT_EQ(QuixKit::reducesMotion(*leaf), c.expected);
    }
    Holder alone(true);
    EXPECT_TRUE(QuixKit::reducesMotion(alone));
}

} // namespace
} // namespace quix::app
