#pragma once

// Forward declarations of the provider client's types.

namespace quix {

class ModelClient;
class ProviderAccumulator;
struct ModelReply;
struct ModelTerminalOutcome;
struct ReasoningRejection;
struct RequestLifecycle;
struct RequestObservation;
struct StreamDelta;
struct ToolCall;
struct ToolDefinition;

} // namespace quix
