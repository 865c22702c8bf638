#pragma once

// A short question with a few buttons. The alert is a value: its text and
// buttons. Showing it hands a copy to the screen and returns at once; the
// completion gets the chosen button's response later, from the main loop
// (the first button answers 1000, the second 1001, and so on). Nothing here
// runs a nested event loop, so main-actor coroutines never resume inside a
// question.
//
// Over a window the alert is a sheet inside it (modal to that window);
// without one, or over a window that already shows a sheet, it is a desktop
// message box modal to the application.

#include <functional>
#include <string>
#include <vector>

namespace quix::app {

class Window;

class Alert {
public:
    enum class Style { Warning, Informational, Critical };

    static constexpr int firstButtonReturn = 1000;

    std::string messageText;
    std::string informativeText;
    Style style { Style::Warning };

    void addButton(std::string title) { buttons_.push_back(std::move(title)); }
    [[nodiscard]] const std::vector<std::string>& buttons() const { return buttons_; }

    // Shows the alert and returns at once. Without buttons the alert gets an
    // "OK" button. Needs a running QApplication.
    void beginSheetModal(Window* window, std::function<void(int response)> completion) const;

    // For tests: the alerts on screen, oldest first, and the choice of a
    // button of the newest as the user would make it (the completion runs
    // from the main loop). False when no alert is up or there is no such
    // button.
    [[nodiscard]] static std::vector<Alert> alertsOnScreen();
    static bool respondToNewest(int response);

private:
    std::vector<std::string> buttons_;
};

} // namespace quix::app
