#include "Shell/UpdateUserDriver.h"

#include "Platform/Foundation/NotificationCenter.h"
#include "Platform/UI/Window.h"

namespace quix::app::shell {

UpdateUserDriver::UpdateUserDriver()
{
    // The key window: it is on screen by being key.
    questions_.presentingWindow = [] { return Window::keyWindow(); };
}

UpdateUserDriver::~UpdateUserDriver() = default;

void UpdateUserDriver::showUpdateNotFound(std::optional<std::string> description, std::optional<std::string> suggestion,
    const std::function<void()>& acknowledgement)
{
    Alert alert;
    if (suggestion && description) {
        alert.messageText = *description;
        alert.informativeText = *suggestion;
    } else {
        alert.messageText = "Tessel Agent is up to date";
        alert.informativeText = "There is no newer version to install.";
    }
    alert.style = Alert::Style::Informational;
    alert.addButton("OK");
    enqueue(std::move(alert));
    if (acknowledgement)
        acknowledgement();
}

void UpdateUserDriver::showUpdaterError(
    const std::string& description, std::optional<std::string> suggestion, const std::function<void()>& acknowledgement)
{
    Alert alert;
    if (suggestion) {
        alert.messageText = description;
        alert.informativeText = *suggestion;
    } else {
        alert.messageText = "Update Error";
        alert.informativeText = description;
    }
    alert.addButton("Cancel Update");
    enqueue(std::move(alert));
    if (acknowledgement)
        acknowledgement();
}

void UpdateUserDriver::showNotice(Alert alert, std::function<void(int response)> reply)
{
    enqueue(std::move(alert), std::move(reply));
}

void UpdateUserDriver::enqueue(Alert alert, std::function<void(int)> reply)
{
    pending_.push_back({ std::move(alert), std::move(reply) });
    showNextAlert();
}

void UpdateUserDriver::showNextAlert()
{
    if (pending_.empty() || questions_.isAsking())
        return;
    const bool canShow = questions_.answerAlert || (questions_.presentingWindow && questions_.presentingWindow());
    if (!canShow) {
        if (windowObserver_.isActive())
            return;
        windowObserver_ = NotificationCenter::defaultCenter().addObserver(Window::didBecomeKeyNotification, nullptr,
            [weak = std::weak_ptr<UpdateUserDriver*>(self_)](const Notification&) {
                auto self = weak.lock();
                if (!self)
                    return;
                (*self)->windowObserver_.cancel();
                (*self)->showNextAlert();
            });
        return;
    }
    Pending next = std::move(pending_.front());
    pending_.pop_front();
    questions_.showAlert(next.alert, [weak = std::weak_ptr<UpdateUserDriver*>(self_), reply = std::move(next.reply)](int response) {
        if (reply)
            reply(response);
        if (auto self = weak.lock())
            (*self)->showNextAlert();
    });
}

} // namespace quix::app::shell
