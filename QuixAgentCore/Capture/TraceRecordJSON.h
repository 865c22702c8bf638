#pragma once

// The JSON projections of a trace: the trace record that travels in capture
// packets, answers "debug.list" and "debug.attempt" and shows the chat's
// latest attempt in its snapshot; the state of each captured body; the timing
// metrics. Pure reads of the trace at the moment of the call: a packet holds
// the record as it was when the packet was queued.

#include "Capture/Trace.h"
#include "Values/JSON.h"

#include <string_view>

namespace quix {

namespace TraceRecordJSON {

// The fixed text of the capture boundary, "boundary" of "debug.list" and
// "debug.attempt".
extern const std::string_view boundary;

// The record; with links also "messageIds" and "outputMessageIds".
[[nodiscard]] JSON record(const Trace& trace, bool includeLinks);

// The state of the request body (`request` true) or of the response body.
[[nodiscard]] JSON bodyState(const Trace& trace, bool request);

// Spans between the timing marks, and the decode rate of a completed reply.
[[nodiscard]] JSON metrics(const Trace& trace);

} // namespace TraceRecordJSON

} // namespace quix
