// The context overflow notice: one status row per task when a request is
// sent whole although it is larger than the model's input budget.

#include "Session/AgentSession.h"

#include "Accounting/RequestContextCount.h"
#include "Session/ContextOverflowNotice.h"
#include "Session/SessionTime.h"
#include "Shared/ResponseTimeline.h"

#include <algorithm>

namespace quix {

namespace {

constexpr std::string_view noticePrefix = "Context · ";

} // namespace

void AgentSession::noteContextOverflow(const RequestContextCount& count, const Profile& profile)
{
    if (!compaction_.autoCompaction || titleTask_ || profile.outputCap || count.fits())
        return;
    if (taskRootID_ && taskRootID_ == compaction_.suppressedCompactionTask)
        return;
    const bool noted = std::any_of(history_.rbegin(), history_.rend(), [this](const ChatMessage& message) {
        return message.kind == "execution" && message.taskRootID == taskRootID_ && message.detail
            && message.detail->starts_with(noticePrefix);
    });
    if (noted)
        return;

    const std::string text = contextOverflowText(count.requestTokens, count.inputBudget(), count.contextWindow);
    ChatMessage notice("system", {});
    notice.kind = "execution";
    notice.detail = std::string(noticePrefix) + text;

    const std::int64_t ordinal = presentationOrdinal_ + 1;
    ResponsePartEvent event;
    event.attemptID = notice.id;
    event.ordinal = ordinal;
    event.itemID = notice.id;
    event.kind = "status";
    event.update = "begin";
    event.text = text;
    event.observedAt = uptimeMilliseconds();
    event.evidence = "local";
    ResponseTimeline timeline;
    timeline.apply(event);
    timeline.editSegments([](std::vector<ResponseTimeline::Segment>& segments) {
        for (ResponseTimeline::Segment& segment : segments) {
            if (segment.state != "streaming")
                continue;
            segment.state = "recorded";
            segment.revision += 1;
        }
    });
    timeline.terminal = "recorded";
    notice.responseTimeline = std::move(timeline);

    appendMessage(std::move(notice));
    presentationOrdinal_ = ordinal;
}

} // namespace quix
