#pragma once

// A workspace for shell tests: every answer is a public field, every command
// is recorded by name (with its argument after a colon), and the saves of the
// quit sequence can be made to fail or to take time on the test's clock.

#include "Shell/DefaultShellHost.h"

#include "Concurrency/Clock.h"
#include "Platform/UI/Menu.h"

#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace quix::app::shell::test {

class FakeSettingsEditor final : public SettingsEditor {
public:
    bool saving { false };
    std::vector<std::string> unsaved;
    bool resolution { true };
    int resolveCalls { 0 };

    bool isSaving() const override { return saving; }
    std::vector<std::string> unsavedSections() const override { return unsaved; }
    asio::awaitable<bool> resolveUnsavedChanges() override
    {
        ++resolveCalls;
        if (resolution)
            unsaved.clear();
        co_return resolution;
    }
};

class FakeShellHost final : public DefaultShellHost {
public:
    std::vector<std::string> calls;

    // State the tests set.
    bool activeWork { false };
    bool sheetPresented { false };
    bool chatCommands { false };
    bool quickOpen { false };
    bool createChat { false };
    bool foldTurns { false };
    bool foldResponse_ { false };
    bool agentFamily { false };
    bool attachmentImports { false };
    bool forkedSource { false };
    bool resumable { false };
    bool findBarOpen { false };
    bool changesInWorkspace { false };
    std::optional<CommandChat> targetChat;
    std::vector<TopicChoice> topics;
    std::optional<std::string> reading;
    std::set<std::string> delegatedChats;
    std::set<std::string> records;
    Window* conversation { nullptr };
    bool subagentTab { false };
    std::optional<std::string> focused;
    std::vector<std::shared_ptr<SettingsEditor>> editors;
    int busyChats { 0 };
    std::map<std::string, int> invocations;
    std::vector<std::string> sidebarViewTitles { "By Project", "By Date" };

    // Saves: a step named here throws with the message; a delay is spent on
    // `clock` before the step answers.
    Clock* clock { nullptr };
    std::map<std::string, std::string> failures;
    std::map<std::string, Clock::Duration> delays;

    using DefaultShellHost::configurationLoaded_;
    using DefaultShellHost::configuration_;
    using DefaultShellHost::workspaces_;
    using DefaultShellHost::selectedID_;
    using DefaultShellHost::terminalVisible_;
    using DefaultShellHost::installPreparing_;
    using DefaultShellHost::publishChange;

    bool hasActiveWork() const override { return activeWork; }
    bool isSheetPresented() const override { return sheetPresented; }
    bool chatCommandsAvailable() const override { return chatCommands; }
    bool canShowQuickOpen() const override { return quickOpen; }
    bool canCreateChat() const override { return createChat; }
    bool canFoldTurns() const override { return foldTurns; }
    bool canFoldResponse() const override { return foldResponse_; }
    bool canShowAgentFamily() const override { return agentFamily; }
    bool hasAttachmentImports() const override { return attachmentImports; }
    std::optional<CommandChat> commandChat() const override { return chatCommands ? targetChat : std::nullopt; }
    std::vector<TopicChoice> topicsForCommandChat() const override { return topics; }
    std::optional<std::string> readingChatID(Window*) const override { return reading; }
    bool showsSubagentTab(Window*) const override { return subagentTab; }
    bool hasChatOrSideRecord(const std::string& id) const override { return records.contains(id); }
    bool isDelegated(const std::string& id) const override { return delegatedChats.contains(id); }
    bool isForkedSource(const std::string&) const override { return forkedSource; }
    bool canResumeFocusedChat() const override { return resumable; }
    bool isFindBarOpen(const std::string&) const override { return findBarOpen; }
    bool changesTabInWorkspaceWindow() const override { return changesInWorkspace; }
    std::optional<std::string> focusedSessionID() const override { return focused; }
    Window* conversationWindow() const override { return conversation; }
    std::vector<std::shared_ptr<SettingsEditor>> settingsEditors() const override { return editors; }
    int runningChats() const override { return busyChats; }
    std::map<std::string, int> resourceInvocations() const override { return invocations; }

    void showQuickOpen(Window*) override { calls.push_back("showQuickOpen"); }
    void chooseProjectFolder() override { calls.push_back("chooseProjectFolder"); }
    void newChat() override { calls.push_back("newChat"); }
    void importChat() override { calls.push_back("importChat"); }
    void beginRename() override { calls.push_back("beginRename"); }
    void deleteChat(const std::string& id) override { calls.push_back("deleteChat:" + id); }
    void toggleArchived() override { calls.push_back("toggleArchived"); }
    void togglePinned() override { calls.push_back("togglePinned"); }
    void markRead() override { calls.push_back("markRead"); }
    void markUnread() override { calls.push_back("markUnread"); }
    void moveChatToTopic(std::optional<std::string> topic) override
    {
        calls.push_back("moveChatToTopic:" + topic.value_or("(root)"));
    }
    void showAgentFamily() override { calls.push_back("showAgentFamily"); }
    void openSessionInspector(const std::string& id) override { calls.push_back("openSessionInspector:" + id); }
    void openChanges() override { calls.push_back("openChanges"); }
    void toggleTerminal() override { calls.push_back("toggleTerminal"); }
    void stepSelection(int step) override { calls.push_back("stepSelection:" + std::to_string(step)); }
    void sendMessage() override { calls.push_back("sendMessage"); }
    void openSide() override { calls.push_back("openSide"); }
    void steerFromComposer(Window*) override { calls.push_back("steerFromComposer"); }
    void stopReadingChat() override { calls.push_back("stopReadingChat"); }
    void resumeChat() override { calls.push_back("resumeChat"); }
    void performRunControl(const std::string& method, const std::string& id) override
    {
        calls.push_back("performRunControl:" + method + ":" + id);
    }
    void showLatestMessages(const std::string& id) override { calls.push_back("showLatestMessages:" + id); }
    void foldTurn(bool fold) override { calls.push_back(std::string("foldTurn:") + (fold ? "fold" : "unfold")); }
    void foldAllTurns(bool fold) override { calls.push_back(std::string("foldAllTurns:") + (fold ? "fold" : "unfold")); }
    void foldResponse(bool fold) override { calls.push_back(std::string("foldResponse:") + (fold ? "fold" : "unfold")); }
    void find(int mode) override { calls.push_back("find:" + std::to_string(mode)); }
    void searchAndCopyConversation() override { calls.push_back("searchAndCopyConversation"); }
    void applyTranscriptView() override { calls.push_back("applyTranscriptView"); }
    void claimConversationFocus(Window*) override { calls.push_back("claimConversationFocus"); }
    bool closeActiveTab() override
    {
        calls.push_back("closeActiveTab");
        return true;
    }
    bool stepVersion(const std::string& chatID, int step) override
    {
        calls.push_back("stepVersion:" + chatID + ":" + std::to_string(step));
        return true;
    }
    void removeStaleHistoryIndexes(const std::filesystem::path&) override { calls.push_back("removeStaleHistoryIndexes"); }
    void shutDown() override
    {
        calls.push_back("shutDown");
        DefaultShellHost::shutDown();
    }
    std::unique_ptr<Menu> makeSidebarViewMenu() override
    {
        auto menu = std::make_unique<Menu>();
        for (const auto& title : sidebarViewTitles)
            menu->addItem(std::make_unique<MenuItem>(title, [this, title](MenuItem&) { calls.push_back("sidebarView:" + title); }));
        return menu;
    }

    asio::awaitable<void> closeUnkeptSides() override { co_await step("closeUnkeptSides"); }
    asio::awaitable<void> flushDraftWrites() override { co_await step("flushDraftWrites"); }
    asio::awaitable<bool> flushReadStates(double) override { co_return co_await timedStep("flushReadStates"); }
    asio::awaitable<bool> flushSidebarState(double) override { co_return co_await timedStep("flushSidebarState"); }
    asio::awaitable<bool> flushTopics(double) override { co_return co_await timedStep("flushTopics"); }
    asio::awaitable<bool> flushLaunchSelection(double) override { co_return co_await timedStep("flushLaunchSelection"); }
    asio::awaitable<void> stopAllHosts() override { co_await step("stopAllHosts"); }
    asio::awaitable<bool> flushRunHolds(double) override { co_return co_await timedStep("flushRunHolds"); }
    asio::awaitable<void> cancelHistorySearches() override { co_await step("cancelHistorySearches"); }

private:
    asio::awaitable<void> step(std::string name)
    {
        calls.push_back(name);
        if (const auto delay = delays.find(name); delay != delays.end() && clock)
            co_await clock->sleepFor(delay->second);
        if (const auto failure = failures.find(name); failure != failures.end())
            throw std::runtime_error(failure->second);
    }
    // A save that answers whether it finished: a failure answers false.
    asio::awaitable<bool> timedStep(std::string name)
    {
        calls.push_back(name);
        if (const auto delay = delays.find(name); delay != delays.end() && clock)
            co_await clock->sleepFor(delay->second);
        co_return !failures.contains(name);
    }
};

} // namespace quix::app::shell::test
