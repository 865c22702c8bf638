#pragma once

// How a chat written over a stored copy of itself keeps what the stored copy
// knows better, and which topic a chat may keep.

#include "Chats/ChatRecords.h"
#include "Sidebar/TopicRecord.h"

#include <optional>

namespace quix::app {

// The new chat, with each group of fields whose revision is older than the
// stored chat's taken from the stored chat (organization; connection and
// model; cost limit), optional members it lacks filled from the stored chat,
// and the later of the two briefs. The title task is filled from the stored
// chat unless `clearTitleTask`. Never fails.
[[nodiscard]] ChatRecord mergeChat(ChatRecord chat, const ChatRecord& stored, bool clearTitleTask);

// The chat without its topic when that topic is missing, belongs to another
// project or is not valid, or the chat is in "scratch"; else unchanged.
// Never fails.
[[nodiscard]] ChatRecord applyChatTopicRule(ChatRecord chat, const std::optional<TopicRecord>& topic);

} // namespace quix::app
