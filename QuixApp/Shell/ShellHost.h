#pragma once

// What the application shell asks of the workspace: exactly the operations
// the entry, the quit sequence, the main menu, the window chrome, the
// activity guard, the update controller and the completion sound call on the
// workspace model and its neighbours. The shell is written against this
// interface alone; the workspace subsystems fill it in as they arrive, a fake
// stands in for tests (Shell/tests/FakeShellHost.h), and DefaultShellHost
// answers for a workspace that has nothing in it yet.
//
// Everything here is called on the main actor. Asynchronous operations
// return awaitables that the shell awaits on the main actor; those that "may
// fail" throw, with an exception whose what() is the sentence to show.

#include "Platform/Foundation/Cancellable.h"
#include "Platform/UI/KeyEquivalent.h"

#include <asio/awaitable.hpp>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quix::app {

class Menu;
class View;
class Window;

namespace shell {

enum class WorkspacePage { Chats, Report, Background };

// The configuration values the shell reacts to.
struct VaultConfiguration {
    bool automaticUpdateChecks { true };
    std::optional<bool> completionSoundEnabled; // absent counts as on
    std::optional<std::string> transcriptView;
    bool operator==(const VaultConfiguration&) const = default;
};

struct WorkspaceRecord {
    std::string id;
    std::filesystem::path path;
};

// What the menu needs to know of the chat that chat commands target.
struct CommandChat {
    std::string id;
    std::string projectID;
    bool archived { false };
    bool pinned { false };
    bool delegated { false };   // a subagent: it has a delegation
    bool readTracked { false }; // takes part in read tracking
};

struct TopicChoice {
    std::string id;
    std::string title;
};

// An open connection-settings editor, as the quit sequence sees it.
class SettingsEditor {
public:
    virtual ~SettingsEditor() = default;
    [[nodiscard]] virtual bool isSaving() const = 0;
    [[nodiscard]] virtual std::vector<std::string> unsavedSections() const = 0;
    // False at once while the editor saves or already asks; true when nothing
    // is unsaved; otherwise asks the user and answers true when the changes
    // were saved or discarded, false when the user kept them.
    virtual asio::awaitable<bool> resolveUnsavedChanges() = 0;
};

class ShellHost {
public:
    virtual ~ShellHost() = default;

    // The workspace model's state the shell reads and writes.
    [[nodiscard]] virtual bool configurationLoaded() const = 0;
    [[nodiscard]] virtual VaultConfiguration configuration() const = 0;
    [[nodiscard]] virtual std::vector<WorkspaceRecord> workspaces() const = 0;
    [[nodiscard]] virtual bool isShutDown() const = 0;
    [[nodiscard]] virtual WorkspacePage page() const = 0;
    virtual void setPage(WorkspacePage page) = 0;
    [[nodiscard]] virtual std::optional<std::string> selectedID() const = 0;
    [[nodiscard]] virtual bool terminalVisible() const = 0;
    [[nodiscard]] virtual bool installPreparing() const = 0;
    virtual void setInstallPreparing(bool preparing) = 0;
    [[nodiscard]] virtual bool hasAttachmentImports() const = 0;
    [[nodiscard]] virtual std::vector<std::shared_ptr<SettingsEditor>> settingsEditors() const = 0;
    [[nodiscard]] virtual std::optional<std::string> error() const = 0;
    virtual void setError(std::optional<std::string> message) = 0;
    // Tool calls still running outside chats, by tool.
    [[nodiscard]] virtual std::map<std::string, int> resourceInvocations() const = 0;
    // The window that shows conversations, or null.
    [[nodiscard]] virtual Window* conversationWindow() const = 0;
    // Calls `changed` after each published change of the model; the token
    // ends the subscription.
    [[nodiscard]] virtual Cancellable observeChanges(std::function<void()> changed) = 0;
    // The model's activity signal (no values).
    [[nodiscard]] virtual Cancellable observeActivity(std::function<void()> changed) = 0;

    // Questions about the workspace; none has side effects.
    [[nodiscard]] virtual bool hasActiveWork() const = 0;
    [[nodiscard]] virtual bool isSheetPresented() const = 0;
    [[nodiscard]] virtual bool conversationSurfaceAvailable() const = 0;
    [[nodiscard]] virtual bool chatCommandsAvailable() const = 0;
    [[nodiscard]] virtual bool canShowQuickOpen() const = 0;
    [[nodiscard]] virtual bool canCreateChat() const = 0;
    [[nodiscard]] virtual bool canFoldTurns() const = 0;
    [[nodiscard]] virtual bool canFoldResponse() const = 0;
    [[nodiscard]] virtual bool canShowAgentFamily() const = 0;
    [[nodiscard]] virtual bool showArchived() const = 0;
    [[nodiscard]] virtual std::optional<CommandChat> commandChat() const = 0;
    [[nodiscard]] virtual std::vector<TopicChoice> topicsForCommandChat() const = 0;
    [[nodiscard]] virtual std::optional<std::string> readingChatID(Window* window) const = 0;
    [[nodiscard]] virtual bool showsSubagentTab(Window* window) const = 0;
    [[nodiscard]] virtual bool hasChatOrSideRecord(const std::string& chatID) const = 0;
    [[nodiscard]] virtual bool isSide(const std::string& id) const = 0;
    [[nodiscard]] virtual bool isDelegated(const std::string& chatID) const = 0;
    [[nodiscard]] virtual bool isForkedSource(const std::string& chatID) const = 0;
    [[nodiscard]] virtual bool canResumeFocusedChat() const = 0;
    [[nodiscard]] virtual bool isFindBarOpen(const std::string& chatID) const = 0;
    // True when the changes tab sits in the workspace window's own pane.
    [[nodiscard]] virtual bool changesTabInWorkspaceWindow() const = 0;
    [[nodiscard]] virtual std::optional<std::string> focusedSessionID() const = 0;
    // Open chat displays whose run is active.
    [[nodiscard]] virtual int runningChats() const = 0;

    // Commands of the menus and the chrome; each reports its own refusals.
    virtual void showQuickOpen(Window* keyWindow) = 0;
    virtual void chooseProjectFolder() = 0;
    virtual void newChat() = 0;
    virtual void importChat() = 0;
    virtual void beginRename() = 0;
    virtual void deleteChat(const std::string& chatID) = 0;
    virtual void toggleArchived() = 0;
    virtual void togglePinned() = 0;
    virtual void markRead() = 0;
    virtual void markUnread() = 0;
    virtual void moveChatToTopic(std::optional<std::string> topicID) = 0;
    virtual void setShowArchived(bool show) = 0;
    virtual void showAgentFamily() = 0;
    virtual void openSessionInspector(const std::string& chatID) = 0;
    virtual void openChanges() = 0;
    virtual void toggleTerminal() = 0;
    virtual void stepSelection(int step) = 0;
    virtual void sendMessage() = 0;
    virtual void openSide() = 0;
    virtual void steerFromComposer(Window* keyWindow) = 0;
    virtual void stopReadingChat() = 0;
    virtual void resumeChat() = 0;
    virtual void performRunControl(const std::string& method, const std::string& chatID) = 0;
    virtual void showLatestMessages(const std::string& chatID) = 0;
    virtual void foldTurn(bool fold) = 0;
    virtual void foldAllTurns(bool fold) = 0;
    virtual void foldResponse(bool fold) = 0;
    // 0 shows the find bar, 1 finds the next match, 2 the previous one.
    virtual void find(int mode) = 0;
    virtual void searchAndCopyConversation() = 0;
    virtual void selectChat(const std::string& chatID) = 0;
    virtual void loadSelectedChat(const std::string& chatID) = 0;
    virtual void applyTranscriptView() = 0;
    // The sidebar header's view options as a fresh menu.
    [[nodiscard]] virtual std::unique_ptr<Menu> makeSidebarViewMenu() = 0;
    // The views the windows show.
    [[nodiscard]] virtual std::shared_ptr<View> makeWorkspaceRootView() = 0;
    [[nodiscard]] virtual std::shared_ptr<View> makeSettingsView() = 0;

    // Launch and quit. The flushes take a limit in seconds and answer
    // whether they finished within it.
    virtual asio::awaitable<void> loadAtLaunch() = 0;
    virtual asio::awaitable<void> ensureVaultLoaded() = 0;
    virtual asio::awaitable<void> closeUnkeptSides() = 0; // may fail
    virtual asio::awaitable<void> flushDraftWrites() = 0; // may fail
    virtual asio::awaitable<bool> flushReadStates(double limit) = 0;
    virtual asio::awaitable<bool> flushSidebarState(double limit) = 0;
    virtual asio::awaitable<bool> flushTopics(double limit) = 0;
    virtual asio::awaitable<bool> flushLaunchSelection(double limit) = 0;
    virtual asio::awaitable<void> stopAllHosts() = 0;
    virtual asio::awaitable<bool> flushRunHolds(double limit) = 0;
    // Releases the caches of the history readers (the model's, the
    // transcript images', the chat briefs').
    virtual asio::awaitable<void> cancelHistorySearches() = 0;
    virtual void shutDown() = 0;
    // Deletes the temporary history indexes of processes that are gone.
    // Blocking: the shell runs it away from the main thread.
    virtual void removeStaleHistoryIndexes(const std::filesystem::path& temporaryFolder) = 0;

    // Updates.
    [[nodiscard]] virtual bool acquireUpdateBarrier() = 0;
    virtual void releaseUpdateBarrier() = 0;
    virtual asio::awaitable<void> quiesceForInstall() = 0; // may fail
    virtual asio::awaitable<void> pauseForUpdate(double limit) = 0; // may fail

    // A chat's run ended: the completion trackers, the webhook trigger and
    // the chat briefs see it.
    virtual void noteRunEnded(const std::string& chatID) = 0;

    // The status item of the desktop's tray.
    [[nodiscard]] virtual bool hasStatusItem() const = 0;
    virtual void installStatusItem(const std::string& accessibilityLabel) = 0;
    virtual void closeStatusPopover() = 0;

    // The window chrome's hooks.
    virtual bool stepVersion(const std::string& chatID, int step) = 0;
    virtual bool closeActiveTab() = 0;
    // Offers a Command key press of `window` to the tab that has the focus;
    // answers whether the tab handled it.
    virtual bool routeTabCommandKey(Window* window, const KeyPress& press) = 0;
    // Offers a key press of `window` to quick open.
    virtual bool quickOpenKey(Window* window, const KeyPress& press) = 0;
    // A conversation pane under the first responder of `window` takes the
    // focus for its chat.
    virtual void claimConversationFocus(Window* window) = 0;
};

} // namespace shell
} // namespace quix::app
