#include "Platform/UI/Responder.h"

#include "Platform/UI/Event.h"

namespace quix::app {

Responder::~Responder() = default;

#define QUIX_FORWARD_EVENT(name)                                                                                      \
    void Responder::name(const Event& event)                                                                        \
    {                                                                                                                \
        if (nextResponder_)                                                                                          \
            nextResponder_->name(event);                                                                             \
    }

QUIX_FORWARD_EVENT(mouseDown)
QUIX_FORWARD_EVENT(mouseDragged)
QUIX_FORWARD_EVENT(mouseUp)
QUIX_FORWARD_EVENT(mouseMoved)
QUIX_FORWARD_EVENT(mouseEntered)
QUIX_FORWARD_EVENT(mouseExited)
QUIX_FORWARD_EVENT(rightMouseDown)
QUIX_FORWARD_EVENT(rightMouseDragged)
QUIX_FORWARD_EVENT(rightMouseUp)
QUIX_FORWARD_EVENT(otherMouseDown)
QUIX_FORWARD_EVENT(otherMouseDragged)
QUIX_FORWARD_EVENT(otherMouseUp)
QUIX_FORWARD_EVENT(scrollWheel)
QUIX_FORWARD_EVENT(keyDown)
QUIX_FORWARD_EVENT(keyUp)
QUIX_FORWARD_EVENT(flagsChanged)

#undef QUIX_FORWARD_EVENT

void Responder::dispatch(const Event& event)
{
    switch (event.type()) {
    case EventType::LeftMouseDown: mouseDown(event); break;
    case EventType::LeftMouseUp: mouseUp(event); break;
    case EventType::LeftMouseDragged: mouseDragged(event); break;
    case EventType::RightMouseDown: rightMouseDown(event); break;
    case EventType::RightMouseUp: rightMouseUp(event); break;
    case EventType::RightMouseDragged: rightMouseDragged(event); break;
    case EventType::OtherMouseDown: otherMouseDown(event); break;
    case EventType::OtherMouseUp: otherMouseUp(event); break;
    case EventType::OtherMouseDragged: otherMouseDragged(event); break;
    case EventType::MouseMoved: mouseMoved(event); break;
    case EventType::MouseEntered: mouseEntered(event); break;
    case EventType::MouseExited: mouseExited(event); break;
    case EventType::ScrollWheel: scrollWheel(event); break;
    case EventType::KeyDown: keyDown(event); break;
    case EventType::KeyUp: keyUp(event); break;
    case EventType::FlagsChanged: flagsChanged(event); break;
    }
}

bool Responder::performAction(std::string_view, Responder*)
{
    return false;
}

bool Responder::respondsToAction(std::string_view) const
{
    return false;
}

bool Responder::validateMenuItem(const MenuItem&) const
{
    return true;
}

Responder* Responder::targetForAction(std::string_view action)
{
    for (Responder* responder = this; responder; responder = responder->nextResponder()) {
        if (responder->respondsToAction(action))
            return responder;
    }
    return nullptr;
}

bool Responder::tryToPerform(std::string_view action, Responder* sender)
{
    for (Responder* responder = this; responder; responder = responder->nextResponder()) {
        if (responder->performAction(action, sender))
            return true;
    }
    return false;
}

bool FirstResponderSlot::makeFirstResponder(Responder* responder, Responder* fallback)
{
    if (responder == responder_)
        return true;
    if (responder && !responder->acceptsFirstResponder())
        return false;
    if (responder_ && !responder_->resignFirstResponder())
        return false;
    if (responder && !responder->becomeFirstResponder()) {
        responder_ = fallback;
        return false;
    }
    responder_ = responder ? responder : fallback;
    return true;
}

void FirstResponderSlot::forget(const Responder* responder, Responder* fallback)
{
    if (responder_ == responder)
        responder_ = fallback;
}

} // namespace quix::app
