#pragma once

// The panel that asks for files or folders to open. It shows the desktop's
// file dialog and returns at once; the completion gets the user's choice
// later, from the main loop. Nothing here runs a nested event loop.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quix::app {

class Window;

class OpenPanel {
public:
    enum class Response { OK, Cancel };

    bool canChooseFiles { true };
    bool canChooseDirectories { false };
    bool allowsMultipleSelection { false };
    std::string message; // shown as the dialog's title
    std::string prompt;  // the title of the accept button
    std::optional<std::filesystem::path> directory;

    OpenPanel();
    ~OpenPanel();
    OpenPanel(const OpenPanel&) = delete;
    OpenPanel& operator=(const OpenPanel&) = delete;

    // Shows the panel over `window` (null: on its own). A second call while
    // the panel is up does nothing. Needs a running QApplication.
    void begin(Window* window, std::function<void(Response, std::vector<std::filesystem::path>)> completion);
    [[nodiscard]] bool isShowing() const;

    // For tests: accepts `paths` as if the user chose them (the completion
    // runs from the main loop), or cancels with an empty list.
    bool chooseForTesting(const std::vector<std::filesystem::path>& paths);

private:
    struct Dialog;
    std::unique_ptr<Dialog> dialog_;
};

} // namespace quix::app
