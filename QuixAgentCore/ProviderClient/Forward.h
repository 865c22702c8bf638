#pragma once

// Forward declarations of the provider client's types.

namespace quix {

class ModelClient;
class ProviderAccumulator;
class ProviderClient;
class ResponsePartDecoder;
class UnexplainedIncompleteCancellation;
struct ModelReply;
struct ModelTerminalOutcome;
struct ReasoningRejection;
struct RequestLifecycle;
struct RequestObservation;
struct StreamDelta;
struct ToolCall;
struct ToolDefinition;

} // namespace quix
