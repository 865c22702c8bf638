#include "Platform/UI/Event.h"
#include "Platform/UI/Responder.h"
#include "Platform/UI/View.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quix::app {
namespace {

// Records what reaches it and performs the actions it is given.
class Recorder : public View {
public:
    Recorder(std::string name, std::vector<std::string>* log, std::vector<std::string> actions = {},
        bool accepts = false)
        : name_(std::move(name))
        , log_(log)
        , actions_(std::move(actions))
        , accepts_(accepts)
    {
    }

    bool acceptsFirstResponder() const override { return accepts_; }
    bool becomeFirstResponder() override
    {
        log_->push_back(name_ + " becomes");
        return becomes;
    }
    bool resignFirstResponder() override
    {
        log_->push_back(name_ + " resigns");
        return resigns;
    }
    void keyDown(const Event& event) override
    {
        if (handlesKeys)
            log_->push_back(name_ + " key " + event.characters());
        else
            View::keyDown(event);
    }
    bool respondsToAction(std::string_view action) const override
    {
        return std::find(actions_.begin(), actions_.end(), action) != actions_.end();
    }
    bool performAction(std::string_view action, Responder*) override
    {
        if (!respondsToAction(action))
            return false;
        log_->push_back(name_ + " " + std::string(action));
        return true;
    }

    bool handlesKeys { false };
    bool becomes { true };
    bool resigns { true };

private:
    std::string name_;
    std::vector<std::string>* log_;
    std::vector<std::string> actions_;
    bool accepts_;
};

TEST(Responder, EventsAndActionsWalkUpTheChain)
{
    std::vector<std::string> log;
    auto root = std::make_shared<Recorder>("root", &log, std::vector<std::string> { "copy:" });
    auto middle = std::make_shared<Recorder>("middle", &log, std::vector<std::string> { "paste:" });
    auto leaf = std::make_shared<Recorder>("leaf", &log);
    root->addSubview(middle);
    middle->addSubview(leaf);
    root->handlesKeys = true;
    EXPECT_EQ(leaf->nextResponder(), middle.get());

    leaf->dispatch(Event::key(EventType::KeyDown, 0, "a", "a"));
    EXPECT_TRUE(leaf->tryToPerform("copy:", nullptr));
    EXPECT_TRUE(leaf->tryToPerform("paste:", nullptr));
    EXPECT_FALSE(leaf->tryToPerform("cut:", nullptr));
    EXPECT_EQ(leaf->targetForAction("copy:"), root.get());
    EXPECT_EQ(leaf->targetForAction("cut:"), nullptr);
    EXPECT_EQ(log, (std::vector<std::string> { "root key a", "root copy:", "middle paste:" }));

    leaf->removeFromSuperview();
    EXPECT_EQ(leaf->nextResponder(), nullptr);
}

TEST(FirstResponderSlot, FocusMovesOnlyWhenBothSidesAgree)
{
    std::vector<std::string> log;
    auto window = std::make_shared<Recorder>("window", &log);
    Recorder field("field", &log, {}, true);
    Recorder other("other", &log, {}, true);
    Recorder label("label", &log, {}, false);
    FirstResponderSlot slot(window.get());

    EXPECT_TRUE(slot.makeFirstResponder(&field, window.get()));
    EXPECT_EQ(slot.firstResponder(), &field);
    EXPECT_FALSE(slot.makeFirstResponder(&label, window.get()));
    EXPECT_EQ(slot.firstResponder(), &field);

    field.resigns = false;
    EXPECT_FALSE(slot.makeFirstResponder(&other, window.get()));
    EXPECT_EQ(slot.firstResponder(), &field);
    field.resigns = true;

    other.becomes = false;
    EXPECT_FALSE(slot.makeFirstResponder(&other, window.get()));
    EXPECT_EQ(slot.firstResponder(), window.get());

    other.becomes = true;
    EXPECT_TRUE(slot.makeFirstResponder(&other, window.get()));
    EXPECT_TRUE(slot.makeFirstResponder(nullptr, window.get()));
    EXPECT_EQ(slot.firstResponder(), window.get());
    EXPECT_EQ(log,
        (std::vector<std::string> { "window resigns", "field becomes", "field resigns", "field resigns",
            "other becomes", "window resigns", "other becomes", "other resigns" }));
}

TEST(KeyViewLoop, SkipsViewsThatCannotBecomeKey)
{
    std::vector<std::string> log;
    auto root = std::make_shared<View>(Rect { 0, 0, 100, 100 });
    auto a = std::make_shared<Recorder>("a", &log, std::vector<std::string> {}, true);
    auto b = std::make_shared<Recorder>("b", &log, std::vector<std::string> {}, false);
    auto c = std::make_shared<Recorder>("c", &log, std::vector<std::string> {}, true);
    for (const auto& v : { a, b, c })
        root->addSubview(v);
    a->setNextKeyView(b.get());
    b->setNextKeyView(c.get());
    c->setNextKeyView(a.get());
    EXPECT_EQ(a->nextValidKeyView(), c.get());
    EXPECT_EQ(c->nextValidKeyView(), a.get());
    EXPECT_EQ(a->previousValidKeyView(), c.get());
    c->setHidden(true);
    EXPECT_EQ(a->nextValidKeyView(), nullptr);
}

} // namespace
} // namespace quix::app
