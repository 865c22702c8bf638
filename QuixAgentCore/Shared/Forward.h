#pragma once

// Forward declarations of the shared-source records, for headers that only
// pass them by reference or pointer.

namespace quix {

struct ResponsePartEvent;
class ResponseTimeline;
struct MessageVersionLedger;
class RetainedContent;

namespace RetainedConversation {
struct Part;
} // namespace RetainedConversation

} // namespace quix
