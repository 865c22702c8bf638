#pragma once

// The responder chain. A responder handles events and actions or passes them
// to its next responder: a view's is its superview, the content view's is
// its window. Keys go to the window's first responder; an action sent "to
// the first responder" walks the chain from there until one performs it.
//
// Actions are named by strings (the toolkit's selector names, "copy:",
// "performClose:"); a responder performs the ones it knows in
// `performAction` and says whether a menu item for one is enabled in
// `validateMenuItem`.

#include <string_view>

namespace quix::app {

class Event;
class MenuItem;

class Responder {
public:
    Responder() = default;
    virtual ~Responder();

    Responder(const Responder&) = delete;
    Responder& operator=(const Responder&) = delete;

    [[nodiscard]] Responder* nextResponder() const { return nextResponder_; }
    void setNextResponder(Responder* responder) { nextResponder_ = responder; }

    // Whether it can take the keyboard focus; false unless overridden.
    [[nodiscard]] virtual bool acceptsFirstResponder() const { return false; }
    // Asked as it is about to become first responder; false refuses.
    virtual bool becomeFirstResponder() { return true; }
    // Asked as it is about to give the focus up; false keeps it.
    virtual bool resignFirstResponder() { return true; }

    // Event handlers: the defaults pass the event up the chain, and an event
    // that reaches the end of it is dropped.
    virtual void mouseDown(const Event& event);
    virtual void mouseDragged(const Event& event);
    virtual void mouseUp(const Event& event);
    virtual void mouseMoved(const Event& event);
    virtual void mouseEntered(const Event& event);
    virtual void mouseExited(const Event& event);
    virtual void rightMouseDown(const Event& event);
    virtual void rightMouseDragged(const Event& event);
    virtual void rightMouseUp(const Event& event);
    virtual void otherMouseDown(const Event& event);
    virtual void otherMouseDragged(const Event& event);
    virtual void otherMouseUp(const Event& event);
    virtual void scrollWheel(const Event& event);
    virtual void keyDown(const Event& event);
    virtual void keyUp(const Event& event);
    virtual void flagsChanged(const Event& event);

    // Sends the event to the handler for its type.
    void dispatch(const Event& event);

    // Performs the action when this responder knows it; true when it did.
    virtual bool performAction(std::string_view action, Responder* sender);
    // Whether this responder performs the action (without performing it).
    [[nodiscard]] virtual bool respondsToAction(std::string_view action) const;
    // Whether a menu item whose action this responder performs is enabled;
    // true unless overridden.
    [[nodiscard]] virtual bool validateMenuItem(const MenuItem& item) const;

    // Performs the action here or in the first responder up the chain that
    // performs it; false when none does.
    bool tryToPerform(std::string_view action, Responder* sender);
    // The first responder from here up the chain that performs the action.
    [[nodiscard]] Responder* targetForAction(std::string_view action);

private:
    Responder* nextResponder_ { nullptr };
};

// Which responder has the keyboard focus: one per window. Moving the focus
// asks the old responder to resign and the new one to become first, and
// fails without a change when either refuses.
class FirstResponderSlot {
public:
    explicit FirstResponderSlot(Responder* initial = nullptr)
        : responder_(initial)
    {
    }

    [[nodiscard]] Responder* firstResponder() const { return responder_; }

    // Null hands the focus to `fallback` (the window itself) when the
    // current one resigns. A responder that does not accept the focus is
    // refused.
    bool makeFirstResponder(Responder* responder, Responder* fallback = nullptr);

    // Forgets the responder without asking it (it is going away).
    void forget(const Responder* responder, Responder* fallback = nullptr);

private:
    Responder* responder_;
};

} // namespace quix::app
