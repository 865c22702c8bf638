#include "Store/OrderedDraftWriter.h"

#include "Store/StoreError.h"

#include <algorithm>

namespace quix::app {

namespace {

constexpr std::string_view conflictPrefix = "draft-conflict:";
constexpr std::string_view pendingPrefix = "pending:";

void runAll(std::vector<std::function<void()>>& actions)
{
    for (std::function<void()>& action : actions)
        if (action)
            action();
}

} // namespace

std::optional<OrderedDraftWriter::Key> OrderedDraftWriter::Key::parse(std::string_view kind, std::string_view id)
{
    if (kind == "draft")
        return Key { std::string(id), Payload::draft };
    if (kind == "anchor" || kind == "anchor-deleted")
        return Key { std::string(id), Payload::anchor };
    if (kind.starts_with(conflictPrefix))
        return Key { std::string(kind.substr(conflictPrefix.size())), Payload::conflict };
    if (kind.starts_with(pendingPrefix))
        return Key { std::string(kind.substr(pendingPrefix.size())), Payload::submission };
    return std::nullopt;
}

void OrderedDraftWriter::supersede(const TicketPointer& ticket, std::vector<std::function<void()>>& cancellations)
{
    ticket->superseded = true;
    cancellations.push_back(std::exchange(ticket->cancellation, nullptr));
}

OrderedDraftWriter::TicketPointer OrderedDraftWriter::issueTicket(const Key& key)
{
    auto ticket = std::make_shared<Ticket>(key);
    std::vector<std::function<void()>> cancellations;
    {
        std::lock_guard guard(lock_);
        TicketPointer& slot = pending_[key];
        TicketPointer replaced = std::exchange(slot, ticket);
        if (replaced)
            supersede(replaced, cancellations);
        if (auto prepared = preparations_.find(key); prepared != preparations_.end()) {
            for (const TicketPointer& earlier : prepared->second)
                supersede(earlier, cancellations);
            preparations_.erase(prepared);
        }
    }
    runAll(cancellations);
    return ticket;
}

OrderedDraftWriter::TicketPointer OrderedDraftWriter::prepareTicket(const Key& key)
{
    auto ticket = std::make_shared<Ticket>(key);
    std::lock_guard guard(lock_);
    preparations_[key].push_back(ticket);
    return ticket;
}

bool OrderedDraftWriter::attachCancellation(const TicketPointer& ticket, std::function<void()> action)
{
    const Key& key = ticket->key;
    bool live = false;
    if (auto pending = pending_.find(key); pending != pending_.end() && pending->second == ticket)
        live = true;
    if (auto prepared = preparations_.find(key); prepared != preparations_.end()
        && std::find(prepared->second.begin(), prepared->second.end(), ticket) != prepared->second.end())
        live = true;
    if (live)
        ticket->cancellation = std::move(action);
    return ticket->superseded;
}

void OrderedDraftWriter::beginTicket(const TicketPointer& ticket, const Key& key)
{
    std::vector<std::function<void()>> cancellations;
    {
        std::lock_guard guard(lock_);
        if (ticket->key != key)
            throw StoreError::staleRevision();
        auto pending = pending_.find(key);
        if (pending != pending_.end() && pending->second == ticket) {
            pending_.erase(pending);
            ticket->cancellation = nullptr;
        } else {
            auto prepared = preparations_.find(key);
            if (prepared == preparations_.end())
                throw StoreError::staleRevision();
            std::vector<TicketPointer>& list = prepared->second;
            auto position = std::find(list.begin(), list.end(), ticket);
            if (position == list.end())
                throw StoreError::staleRevision();
            std::vector<TicketPointer> earlier(list.begin(), position);
            std::vector<TicketPointer> later(position + 1, list.end());
            if (later.empty())
                preparations_.erase(prepared);
            else
                list = std::move(later);
            ticket->cancellation = nullptr;
            if (pending != pending_.end()) {
                supersede(pending->second, cancellations);
                pending_.erase(pending);
            }
            for (const TicketPointer& superseded : earlier)
                supersede(superseded, cancellations);
        }
    }
    runAll(cancellations);
}

void OrderedDraftWriter::retireTicket(const TicketPointer& ticket)
{
    const Key& key = ticket->key;
    if (auto pending = pending_.find(key); pending != pending_.end() && pending->second == ticket)
        pending_.erase(pending);
    if (auto prepared = preparations_.find(key); prepared != preparations_.end()) {
        std::erase(prepared->second, ticket);
        if (prepared->second.empty())
            preparations_.erase(prepared);
    }
    ticket->cancellation = nullptr;
}

} // namespace quix::app
