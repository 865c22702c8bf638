#pragma once

// The workspace as the shell meets it before the workspace subsystems are
// there: no projects, no chats, nothing running. Its state is the little the
// shell itself changes (the page, the error, the cover), commands that need a
// chat do nothing, and every save finishes at once. Subsystems replace its
// answers as they arrive; tests derive a fake from it.

#include "Shell/ShellHost.h"

#include <functional>
#include <vector>

namespace quix::app::shell {

class DefaultShellHost : public ShellHost {
public:
    DefaultShellHost();
    ~DefaultShellHost() override;

    bool configurationLoaded() const override { return configurationLoaded_; }
    VaultConfiguration configuration() const override { return configuration_; }
    std::vector<WorkspaceRecord> workspaces() const override { return workspaces_; }
    bool isShutDown() const override { return isShutDown_; }
    WorkspacePage page() const override { return page_; }
    void setPage(WorkspacePage page) override;
    std::optional<std::string> selectedID() const override { return selectedID_; }
    bool terminalVisible() const override { return terminalVisible_; }
    bool installPreparing() const override { return installPreparing_; }
    void setInstallPreparing(bool preparing) override;
    bool hasAttachmentImports() const override { return false; }
    std::vector<std::shared_ptr<SettingsEditor>> settingsEditors() const override { return {}; }
    std::optional<std::string> error() const override { return error_; }
    void setError(std::optional<std::string> message) override;
    std::map<std::string, int> resourceInvocations() const override { return {}; }
    Window* conversationWindow() const override { return nullptr; }
    Cancellable observeChanges(std::function<void()> changed) override;
    Cancellable observeActivity(std::function<void()> changed) override;

    bool hasActiveWork() const override { return false; }
    bool isSheetPresented() const override { return false; }
    bool conversationSurfaceAvailable() const override { return !isSheetPresented() && page_ == WorkspacePage::Chats; }
    bool chatCommandsAvailable() const override { return false; }
    bool canShowQuickOpen() const override { return false; }
    bool canCreateChat() const override { return false; }
    bool canFoldTurns() const override { return false; }
    bool canFoldResponse() const override { return false; }
    bool canShowAgentFamily() const override { return false; }
    bool showArchived() const override { return showArchived_; }
    std::optional<CommandChat> commandChat() const override { return std::nullopt; }
    std::vector<TopicChoice> topicsForCommandChat() const override { return {}; }
    std::optional<std::string> readingChatID(Window*) const override { return std::nullopt; }
    bool showsSubagentTab(Window*) const override { return false; }
    bool hasChatOrSideRecord(const std::string&) const override { return false; }
    bool isSide(const std::string&) const override { return false; }
    bool isDelegated(const std::string&) const override { return false; }
    bool isForkedSource(const std::string&) const override { return false; }
    bool canResumeFocusedChat() const override { return false; }
    bool isFindBarOpen(const std::string&) const override { return false; }
    bool changesTabInWorkspaceWindow() const override { return false; }
    std::optional<std::string> focusedSessionID() const override { return std::nullopt; }
    int runningChats() const override { return 0; }

    void showQuickOpen(Window*) override { }
    void chooseProjectFolder() override { }
    void newChat() override { }
    void importChat() override { }
    void beginRename() override { }
    void deleteChat(const std::string&) override { }
    void toggleArchived() override { }
    void togglePinned() override { }
    void markRead() override { }
    void markUnread() override { }
    void moveChatToTopic(std::optional<std::string>) override { }
    void setShowArchived(bool show) override;
    void showAgentFamily() override { }
    void openSessionInspector(const std::string&) override { }
    void openChanges() override { }
    void toggleTerminal() override { }
    void stepSelection(int) override { }
    void sendMessage() override { }
    void openSide() override { }
    void steerFromComposer(Window*) override { }
    void stopReadingChat() override { }
    void resumeChat() override { }
    void performRunControl(const std::string&, const std::string&) override { }
    void showLatestMessages(const std::string&) override { }
    void foldTurn(bool) override { }
    void foldAllTurns(bool) override { }
    void foldResponse(bool) override { }
    void find(int) override { }
    void searchAndCopyConversation() override { }
    void selectChat(const std::string&) override { }
    void loadSelectedChat(const std::string&) override { }
    void applyTranscriptView() override { }
    std::unique_ptr<Menu> makeSidebarViewMenu() override;
    std::shared_ptr<View> makeWorkspaceRootView() override { return nullptr; }
    std::shared_ptr<View> makeSettingsView() override { return nullptr; }

    asio::awaitable<void> loadAtLaunch() override;
    asio::awaitable<void> ensureVaultLoaded() override;
    asio::awaitable<void> closeUnkeptSides() override;
    asio::awaitable<void> flushDraftWrites() override;
    asio::awaitable<bool> flushReadStates(double limit) override;
    asio::awaitable<bool> flushSidebarState(double limit) override;
    asio::awaitable<bool> flushTopics(double limit) override;
    asio::awaitable<bool> flushLaunchSelection(double limit) override;
    asio::awaitable<void> stopAllHosts() override;
    asio::awaitable<bool> flushRunHolds(double limit) override;
    asio::awaitable<void> cancelHistorySearches() override;
    void shutDown() override;
    void removeStaleHistoryIndexes(const std::filesystem::path&) override { }

    bool acquireUpdateBarrier() override;
    void releaseUpdateBarrier() override { updateBarrier_ = false; }
    asio::awaitable<void> quiesceForInstall() override;
    asio::awaitable<void> pauseForUpdate(double limit) override;

    void noteRunEnded(const std::string&) override { }

    bool hasStatusItem() const override { return false; }
    void installStatusItem(const std::string&) override { }
    void closeStatusPopover() override { }

    bool stepVersion(const std::string&, int) override { return false; }
    bool closeActiveTab() override { return false; }
    bool routeTabCommandKey(Window*, const KeyPress&) override { return false; }
    bool quickOpenKey(Window*, const KeyPress&) override { return false; }
    void claimConversationFocus(Window*) override { }

protected:
    // Tells the change observers (coalescing is theirs).
    void publishChange();

    bool configurationLoaded_ { true };
    VaultConfiguration configuration_;
    std::vector<WorkspaceRecord> workspaces_;
    bool isShutDown_ { false };
    WorkspacePage page_ { WorkspacePage::Chats };
    std::optional<std::string> selectedID_;
    bool terminalVisible_ { false };
    bool installPreparing_ { false };
    bool showArchived_ { false };
    bool updateBarrier_ { false };
    std::optional<std::string> error_;

private:
    struct Observers;
    std::shared_ptr<Observers> changeObservers_;
    std::shared_ptr<Observers> activityObservers_;
};

} // namespace quix::app::shell
