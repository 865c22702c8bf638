#include "Shell/ApplicationMenus.h"

#include "Shell/WindowConstants.h"

#include "Platform/Foundation/UserDefaults.h"
#include "Platform/UI/Menu.h"

#include <cassert>

namespace quix::app::shell {

namespace {

constexpr double sidebarStep = 24;
constexpr const char* scratchProjectID = "scratch";

std::function<std::string()> fixed(std::string title)
{
    return [title = std::move(title)] { return title; };
}

std::function<bool()> always()
{
    return [] { return true; };
}

} // namespace

ApplicationMenus::ApplicationMenus(std::shared_ptr<ShellHost> host, UserDefaults& defaults, Hooks hooks)
    : host_(std::move(host))
    , defaults_(defaults)
    , hooks_(std::move(hooks))
{
    assert(host_);
}

ApplicationMenus::~ApplicationMenus() = default;

std::optional<std::string> ApplicationMenus::readingChatID() const
{
    return host_->readingChatID(hooks_.frontWindow ? hooks_.frontWindow() : nullptr);
}

bool ApplicationMenus::readingChatNotDelegated() const
{
    const auto reading = readingChatID();
    return !reading || !host_->isDelegated(*reading);
}

bool ApplicationMenus::conversation() const
{
    Window* window = host_->conversationWindow();
    if (!window)
        return false;
    Window* workspace = hooks_.workspaceWindow ? hooks_.workspaceWindow() : nullptr;
    if (window != workspace && !host_->showsSubagentTab(window))
        return false;
    if (hooks_.isWindowBusy && hooks_.isWindowBusy(window))
        return false;
    return host_->chatCommandsAvailable();
}

bool ApplicationMenus::modalOverWorkspace() const
{
    if (host_->isSheetPresented())
        return true;
    Window* workspace = hooks_.workspaceWindow ? hooks_.workspaceWindow() : nullptr;
    return workspace && hooks_.isWindowBusy && hooks_.isWindowBusy(workspace);
}

bool ApplicationMenus::sendable() const
{
    return conversation() && readingChatNotDelegated();
}

void ApplicationMenus::stepSidebarWidth(double step)
{
    const double current = defaults_.number(sidebarWidthKey).value_or(defaultSidebarWidth);
    defaults_.set(sidebarWidthKey, JSON(clampedSidebarWidth(current + step)));
}

ApplicationMenus::Command ApplicationMenus::commandFor(MenuCommand command, const std::string& title)
{
    using C = MenuCommand;
    ShellHost& h = *host_;
    auto chatCommandsNotDelegated = [this] { return host_->chatCommandsAvailable() && readingChatNotDelegated(); };
    auto targetChat = [this] { return host_->commandChat().has_value(); };
    auto withReading = [this](auto action) {
        return [this, action] {
            if (auto id = readingChatID())
                action(*id);
        };
    };
    switch (command) {
    case C::CheckForUpdates:
        return { fixed(title), [this] { return hooks_.canCheckForUpdates && hooks_.canCheckForUpdates(); },
            [this] { if (hooks_.checkForUpdates) hooks_.checkForUpdates(); } };
    case C::Settings:
        return { fixed(title), always(), [this] { if (hooks_.showSettings) hooks_.showSettings(); } };
    case C::NewChat: return { fixed(title), [&h] { return h.canCreateChat(); }, [&h] { h.newChat(); } };
    case C::OpenProject: return { fixed(title), always(), [&h] { h.chooseProjectFolder(); } };
    case C::OpenFile:
        return { fixed(title), [&h] { return h.canShowQuickOpen(); },
            [this] { host_->showQuickOpen(hooks_.keyWindow ? hooks_.keyWindow() : nullptr); } };
    case C::ImportSession: return { fixed(title), always(), [&h] { h.importChat(); } };
    case C::RenameChat: return { fixed(title), chatCommandsNotDelegated, [&h] { h.beginRename(); } };
    case C::DeleteChat:
        return { fixed(title), chatCommandsNotDelegated, withReading([&h](const std::string& id) { h.deleteChat(id); }) };
    case C::ToggleArchived:
        return { [&h] {
                    const auto chat = h.commandChat();
                    return std::string(chat && chat->archived ? "Restore Chat" : "Archive Chat");
                },
            targetChat, [&h] { h.toggleArchived(); } };
    case C::TogglePinned:
        return { [&h] {
                    const auto chat = h.commandChat();
                    return std::string(chat && chat->pinned ? "Unpin Chat" : "Pin Chat");
                },
            targetChat, [&h] { h.togglePinned(); } };
    case C::MoveToTopic:
        return { fixed(title), [&h] {
                    const auto chat = h.commandChat();
                    return chat && chat->projectID != scratchProjectID;
                },
            [] {} };
    case C::MarkRead: return { fixed(title), targetChat, [&h] { h.markRead(); } };
    case C::MarkUnread:
        return { fixed(title), [&h] {
                    const auto chat = h.commandChat();
                    return chat && chat->readTracked;
                },
            [&h] { h.markUnread(); } };
    case C::ToggleReport:
        return { [&h] { return std::string(h.page() == WorkspacePage::Report ? "Back to Chats" : "Usage Report"); },
            always(), [&h] {
                h.setPage(h.page() == WorkspacePage::Report ? WorkspacePage::Chats : WorkspacePage::Report);
            } };
    case C::ToggleBackground:
        return { [&h] {
                    return std::string(h.page() == WorkspacePage::Background ? "Back to Chats" : "Background Requests");
                },
            always(), [&h] {
                h.setPage(h.page() == WorkspacePage::Background ? WorkspacePage::Chats : WorkspacePage::Background);
            } };
    case C::ToggleShowArchived:
        return { [&h] { return std::string(h.showArchived() ? "Hide Archived Chats" : "Show Archived Chats"); },
            always(), [&h] { h.setShowArchived(!h.showArchived()); } };
    case C::SidesAndAgents:
        return { fixed(title), [&h] { return h.canShowAgentFamily(); }, [&h] { h.showAgentFamily(); } };
    case C::SessionInspector:
        return { fixed(title), [this] {
                    if (host_->isSheetPresented())
                        return false;
                    const auto reading = readingChatID();
                    return reading && host_->hasChatOrSideRecord(*reading);
                },
            withReading([&h](const std::string& id) { h.openSessionInspector(id); }) };
    case C::ChangesAndHistory:
        return { fixed(title), [&h] { return !h.workspaces().empty() && !h.isSheetPresented(); },
            [this] {
                host_->openChanges();
                if (host_->changesTabInWorkspaceWindow() && hooks_.revealWorkspace)
                    hooks_.revealWorkspace();
            } };
    case C::ToggleTerminal:
        return { [&h] { return std::string(h.terminalVisible() ? "Hide Terminal" : "Show Terminal"); },
            [this] {
                return host_->page() == WorkspacePage::Chats && host_->selectedID().has_value() && !modalOverWorkspace();
            },
            [&h] { h.toggleTerminal(); } };
    case C::NextChat: return { fixed(title), always(), [&h] { h.stepSelection(+1); } };
    case C::PreviousChat: return { fixed(title), always(), [&h] { h.stepSelection(-1); } };
    case C::WidenSidebar: return { fixed(title), always(), [this] { stepSidebarWidth(+sidebarStep); } };
    case C::NarrowSidebar: return { fixed(title), always(), [this] { stepSidebarWidth(-sidebarStep); } };
    case C::SendFollowUp: return { fixed(title), [this] { return sendable(); }, [&h] { h.sendMessage(); } };
    case C::OpenSide: return { fixed(title), [this] { return sendable(); }, [&h] { h.openSide(); } };
    case C::SteerCurrentRun:
        return { fixed(title), [this] { return sendable(); },
            [this] { host_->steerFromComposer(hooks_.keyWindow ? hooks_.keyWindow() : nullptr); } };
    case C::Stop:
        return { fixed(title), [this] {
                    if (!conversation())
                        return false;
                    const auto reading = readingChatID();
                    return !reading || !host_->isForkedSource(*reading);
                },
            [&h] { h.stopReadingChat(); } };
    case C::Resume:
        return { fixed(title), [this] {
                    const auto chat = host_->commandChat();
                    return conversation() && chat && !chat->delegated && host_->canResumeFocusedChat();
                },
            [&h] { h.resumeChat(); } };
    case C::ResumeFollowUps:
    case C::CompactNow: {
        const std::string method = command == C::ResumeFollowUps ? "queue.resume" : "context.compact";
        return { fixed(title), [this] { return sendable(); }, [&h, method] {
                    if (auto focused = h.focusedSessionID())
                        h.performRunControl(method, *focused);
                } };
    }
    case C::LatestMessages:
        return { fixed(title), [this] { return conversation(); },
            withReading([&h](const std::string& id) { h.showLatestMessages(id); }) };
    case C::FoldTurn: return { fixed(title), [&h] { return h.canFoldTurns(); }, [&h] { h.foldTurn(true); } };
    case C::UnfoldTurn: return { fixed(title), [&h] { return h.canFoldTurns(); }, [&h] { h.foldTurn(false); } };
    case C::FoldEveryTurn:
        return { fixed(title), [&h] { return h.canFoldTurns(); }, [&h] { h.foldAllTurns(true); } };
    case C::UnfoldEveryTurn:
        return { fixed(title), [&h] { return h.canFoldTurns(); }, [&h] { h.foldAllTurns(false); } };
    case C::FoldResponse:
        return { fixed(title), [&h] { return h.canFoldResponse(); }, [&h] { h.foldResponse(true); } };
    case C::ShowResponse:
        return { fixed(title), [&h] { return h.canFoldResponse(); }, [&h] { h.foldResponse(false); } };
    case C::Find: return { fixed(title), [this] { return conversation(); }, [&h] { h.find(0); } };
    case C::FindNext: return { fixed(title), [this] { return conversation(); }, [&h] { h.find(1); } };
    case C::FindPrevious:
        return { fixed(title), [this] {
                    const auto reading = readingChatID();
                    return conversation() && reading && host_->isFindBarOpen(*reading);
                },
            [&h] { h.find(2); } };
    case C::SearchAndCopy:
        return { fixed(title), [this] { return conversation(); }, [&h] { h.searchAndCopyConversation(); } };
    case C::ShowKitGallery:
        return { fixed(title), always(), [this] { if (hooks_.showKitGallery) hooks_.showKitGallery(); } };
    default:
        break;
    }
    assert(false && "a standard item has no command");
    return { fixed(title), always(), [] {} };
}

MenuItem& ApplicationMenus::addCustom(Menu& menu, MenuCommand command, std::string title, KeyEquivalent key, Command c)
{
    MenuItem& item = menu.addItem(std::make_unique<MenuItem>(
        std::move(title), [this](MenuItem& chosen) { run(chosen); }, key));
    commands_[&item] = std::move(c);
    itemCommands_[&item] = command;
    return item;
}

Menu& ApplicationMenus::install()
{
    if (mainMenu_)
        return *mainMenu_;
    auto main = std::make_unique<Menu>(mainMenuTitle);
    for (const MenuSection& section : mainMenuTable()) {
        auto menu = std::make_unique<Menu>(section.title);
        for (const MenuEntry& entry : section.entries) {
            switch (entry.kind) {
            case MenuEntry::Kind::Separator:
                menu->addItem(MenuItem::separator());
                break;
            case MenuEntry::Kind::Standard: {
                MenuItem& item = menu->addItem(std::make_unique<MenuItem>(
                    entry.title,
                    [this, command = entry.command](MenuItem&) {
                        if (hooks_.performStandard)
                            hooks_.performStandard(command);
                    },
                    entry.keyEquivalent));
                itemCommands_[&item] = entry.command;
                break;
            }
            case MenuEntry::Kind::Custom:
                addCustom(*menu, entry.command, entry.title, entry.keyEquivalent, commandFor(entry.command, entry.title));
                break;
            case MenuEntry::Kind::Submenu: {
                auto sub = std::make_unique<Menu>(entry.title);
                Menu* subPointer = sub.get();
                MenuItem* item = nullptr;
                if (entry.command == MenuCommand::MoveToTopic) {
                    item = &addCustom(*menu, entry.command, entry.title, {}, commandFor(entry.command, entry.title));
                    topicsMenu_ = subPointer;
                } else {
                    item = &menu->addItem(std::make_unique<MenuItem>(entry.title, nullptr));
                    itemCommands_[item] = entry.command;
                    sub->setIdentifier("sidebarView");
                    sidebarViewMenu_ = subPointer;
                }
                sub->setUpdateHook([this](Menu& opening) { updateMenu(opening); });
                item->setSubmenu(std::move(sub));
                break;
            }
            }
        }
        menu->setUpdateHook([this](Menu& opening) { updateMenu(opening); });
        auto& holder = main->addItem(std::make_unique<MenuItem>(section.title, nullptr));
        holder.setSubmenu(std::move(menu));
    }
    main->setValidator([this](MenuItem& item) { return validateMenuItem(item); });
    mainMenu_ = std::move(main);
    return *mainMenu_;
}

void ApplicationMenus::updateMenu(Menu& menu)
{
    if (&menu == topicsMenu_)
        rebuildTopics(menu);
    if (&menu == sidebarViewMenu_)
        refillSidebarView(menu);
    // Titles and enabled states follow when the menu validates its items.
}

void ApplicationMenus::rebuildTopics(Menu& menu)
{
    for (const MenuItem* item : topicCommands_) {
        commands_.erase(item);
        itemCommands_.erase(item);
    }
    topicCommands_.clear();
    menu.removeAllItems();

    const Command* moveCommand = nullptr;
    if (MenuItem* moveItem = item(MenuCommand::MoveToTopic))
        moveCommand = &commands_.at(moveItem);
    const auto enabled = moveCommand ? moveCommand->enabled : std::function<bool()>([] { return false; });
    topicCommands_.insert(&addCustom(menu, MenuCommand::MoveToTopic, "Project root", {},
        { fixed("Project root"), enabled, [this] { host_->moveChatToTopic(std::nullopt); } }));
    for (const TopicChoice& topic : host_->topicsForCommandChat()) {
        topicCommands_.insert(&addCustom(menu, MenuCommand::MoveToTopic, topic.title, {},
            { fixed(topic.title), enabled, [this, id = topic.id] { host_->moveChatToTopic(id); } }));
    }
}

void ApplicationMenus::refillSidebarView(Menu& menu)
{
    menu.removeAllItems();
    auto fresh = host_->makeSidebarViewMenu();
    if (!fresh)
        return;
    while (fresh->numberOfItems() > 0)
        menu.addItem(fresh->removeItem(fresh->itemAt(0)));
}

void ApplicationMenus::run(MenuItem& item)
{
    const auto found = commands_.find(&item);
    if (found == commands_.end())
        return;
    // Copied: the action may rebuild the menu this item sits in.
    const Command command = found->second;
    if (command.enabled())
        command.action();
}

bool ApplicationMenus::validateMenuItem(MenuItem& item)
{
    const auto found = commands_.find(&item);
    if (found == commands_.end())
        return true;
    item.setTitle(found->second.title());
    return found->second.enabled();
}

MenuItem* ApplicationMenus::item(MenuCommand command) const
{
    MenuItem* first = nullptr;
    std::function<void(Menu&)> walk = [&](Menu& menu) {
        for (std::size_t i = 0; i < menu.numberOfItems() && !first; ++i) {
            MenuItem& candidate = menu.itemAt(i);
            if (candidate.submenu())
                walk(*candidate.submenu());
            if (first)
                return;
            const auto found = itemCommands_.find(&candidate);
            if (found != itemCommands_.end() && found->second == command && !topicCommands_.contains(&candidate))
                first = &candidate;
        }
    };
    if (mainMenu_)
        walk(*mainMenu_);
    return first;
}

} // namespace quix::app::shell
