#pragma once

// The main menu and the commands behind it. Each custom item of the menu
// table gets a command of three closures (its current title, whether it is
// enabled, what it does), looked up by the item's identity. Titles and
// enabled states are recomputed each time a menu opens and each time a key
// equivalent is about to fire, so toggling items ("Archive Chat" / "Restore
// Chat") and availability always follow the workspace as it is now.
//
// Items whose action belongs to the platform (quit, the edit commands,
// minimise, zoom) go to the `performStandard` hook.

#include "Shell/MainMenuTable.h"
#include "Shell/ShellHost.h"

#include <functional>
#include <map>
#include <memory>
#include <set>

namespace quix::app {

class Menu;
class MenuItem;
class UserDefaults;
class Window;

namespace shell {

class ApplicationMenus {
public:
    struct Hooks {
        std::function<Window*()> workspaceWindow;
        std::function<void()> revealWorkspace;
        std::function<void()> showSettings;
        // The window in front (whose chat is "the chat being read") and the
        // key window.
        std::function<Window*()> frontWindow;
        std::function<Window*()> keyWindow;
        // True when the window has a sheet attached or a visible child
        // window that can become key.
        std::function<bool(Window*)> isWindowBusy;
        std::function<bool()> canCheckForUpdates;
        std::function<void()> checkForUpdates;
        std::function<void(MenuCommand)> performStandard;
        std::function<void()> showKitGallery;
    };

    ApplicationMenus(std::shared_ptr<ShellHost> host, UserDefaults& defaults, Hooks hooks);
    ~ApplicationMenus();

    ApplicationMenus(const ApplicationMenus&) = delete;
    ApplicationMenus& operator=(const ApplicationMenus&) = delete;

    // Builds the whole main menu once; later calls return the same menu.
    Menu& install();
    [[nodiscard]] Menu* mainMenu() const { return mainMenu_.get(); }

    // The action of every custom item: runs its command when it is enabled.
    void run(MenuItem& item);
    // Sets the item's title from its command and answers whether it is
    // enabled; true for items without a command.
    bool validateMenuItem(MenuItem& item);

    // For tests and the chrome: the first item of the menu that runs
    // `command`, or null.
    [[nodiscard]] MenuItem* item(MenuCommand command) const;
    [[nodiscard]] std::size_t commandCount() const { return commands_.size(); }

    // Adds `step` points to the stored sidebar width, clamped.
    void stepSidebarWidth(double step);

private:
    struct Command {
        std::function<std::string()> title;
        std::function<bool()> enabled;
        std::function<void()> action;
    };

    [[nodiscard]] Command commandFor(MenuCommand command, const std::string& title);
    MenuItem& addCustom(Menu& menu, MenuCommand command, std::string title, KeyEquivalent key, Command c);
    void rebuildTopics(Menu& menu);
    void refillSidebarView(Menu& menu);
    void updateMenu(Menu& menu);

    [[nodiscard]] std::optional<std::string> readingChatID() const;
    [[nodiscard]] bool readingChatNotDelegated() const;
    [[nodiscard]] bool conversation() const;
    [[nodiscard]] bool modalOverWorkspace() const;
    [[nodiscard]] bool sendable() const;

    std::shared_ptr<ShellHost> host_;
    UserDefaults& defaults_;
    Hooks hooks_;
    std::map<const MenuItem*, Command> commands_;
    std::map<const MenuItem*, MenuCommand> itemCommands_;
    Menu* topicsMenu_ { nullptr };
    Menu* sidebarViewMenu_ { nullptr };
    std::set<const MenuItem*> topicCommands_;
    std::unique_ptr<Menu> mainMenu_;
};

} // namespace shell
} // namespace quix::app
