#pragma once

// The newest request wins, per logical record. Drafts, anchors, saved draft
// conflicts and pending intents are saved from many tasks that reach the
// store in no fixed order; each save is tied to a ticket issued when the user
// made the change, a newer ticket of the same key supersedes the older ones
// (and cancels their tasks), and a superseded ticket's write is refused with
// StoreError staleRevision instead of overwriting newer content. Nothing
// waits: order comes from supersession, not from a queue.
//
// Issue, prepare and begin take the lock themselves; attachCancellation and
// retireTicket expect the caller to hold it (lock()). Cancellation actions
// always run after the lock is released.

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quix::app {

class OrderedDraftWriter {
public:
    enum class Payload { draft, anchor, conflict, submission };

    struct Key {
        std::string id;
        Payload payload;

        friend bool operator==(const Key&, const Key&) = default;
        friend auto operator<=>(const Key&, const Key&) = default;

        // The key of a record, or none for a kind that is not written in order.
        [[nodiscard]] static std::optional<Key> parse(std::string_view kind, std::string_view id);
    };

    class Ticket {
    public:
        explicit Ticket(Key key)
            : key(std::move(key))
        {
        }
        const Key key;

    private:
        friend class OrderedDraftWriter;
        std::function<void()> cancellation;
        bool superseded { false };
    };
    using TicketPointer = std::shared_ptr<Ticket>;

    // A ticket that supersedes every earlier pending or prepared one of the key.
    TicketPointer issueTicket(const Key& key);
    // A ticket added to the key's preparations, superseding nothing.
    TicketPointer prepareTicket(const Key& key);
    // Caller holds the lock. Stores the action on a ticket still pending or
    // prepared; returns whether the ticket was superseded (the caller then
    // runs the action itself, after releasing the lock).
    bool attachCancellation(const TicketPointer& ticket, std::function<void()> action);
    // Claims the key for the ticket, or throws StoreError staleRevision.
    void beginTicket(const TicketPointer& ticket, const Key& key);
    // Caller holds the lock. Forgets a finished ticket; never fails.
    void retireTicket(const TicketPointer& ticket);

    [[nodiscard]] std::unique_lock<std::mutex> lock() { return std::unique_lock(lock_); }

private:
    static void supersede(const TicketPointer& ticket, std::vector<std::function<void()>>& cancellations);

    std::mutex lock_;
    std::map<Key, TicketPointer> pending_;
    std::map<Key, std::vector<TicketPointer>> preparations_;
};

} // namespace quix::app
