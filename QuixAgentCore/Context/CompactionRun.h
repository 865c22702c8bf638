#pragma once

// The host's compaction of a chat: the ContextCompactor the run loop and the
// "context.compact" command reach.
//
// One compaction captures what it starts from (the context's revision, the
// effective profile, the task, the key), prepares the plan and the summary
// request, asks the model for the checkpoint through the chat's model client
// (a tool-free compaction request, retried like a turn's request, asked once
// more when a clean reply held no checkpoint), checks that nothing it
// depended on changed meanwhile and that the compacted context fits and
// frees enough, then journals the checkpoint and adopts it. Until the
// checkpoint is on disk the chat's context is untouched: a failed
// compaction leaves the chat as it was, and says so.
//
// Automatic compaction happens at the threshold the run asks about before
// each request; a failure there that only means "not now" lets the request go
// out as prepared, and the same unchanged inputs are not tried again.

#include "Context/CompactionPreparation.h"
#include "Session/SessionCompaction.h"

#include <memory>

namespace quix {

class Clock;
class RequestPreparation;

class SessionCompactor final : public ContextCompactor {
public:
    // `clock` times the waits between summary attempts; `preparation`
    // gives the instructions the chat's requests carry (none when null).
    explicit SessionCompactor(std::shared_ptr<Clock> clock, std::shared_ptr<RequestPreparation> preparation = nullptr);

    [[nodiscard]] bool canCompact(const AgentSession& session) const override;
    asio::awaitable<bool> compact(std::shared_ptr<AgentSession> session, std::string reason) override;
    // No `messages` stands for the chat's context: a request whose messages
    // travel in its encoded input alone.
    asio::awaitable<bool> compactAtThreshold(std::shared_ptr<AgentSession> session, std::vector<ChatMessage> messages,
        std::string instructions) override;

    // The request size at which a chat compacts by itself: a share of the
    // summary input budget at the start of a task, the budget less the
    // growth reserve within it. Throws the plan's and the budget's failures.
    [[nodiscard]] static std::int64_t threshold(const std::vector<ChatMessage>& messages, std::string_view instructions,
        const Profile& profile, const CompactionPolicy& policy, const std::optional<std::string>& taskRootID,
        bool atTaskStart);
    // The task's opening message is reached, newest first, before any
    // assistant reply and any message of another task.
    [[nodiscard]] static bool isAtTaskStart(const std::vector<ChatMessage>& context,
        const std::optional<std::string>& taskRootID);
    // The failures after which automatic compaction gives up quietly.
    [[nodiscard]] static bool isRecoverableFailure(const AgentError& error);

private:
    asio::awaitable<bool> run(std::shared_ptr<AgentSession> session, std::string trigger, bool recovery);
    asio::awaitable<bool> compactAutomatically(std::shared_ptr<AgentSession> session, std::string trigger, bool recovery);

    std::shared_ptr<Clock> clock_;
    std::shared_ptr<RequestPreparation> preparation_;
};

} // namespace quix
