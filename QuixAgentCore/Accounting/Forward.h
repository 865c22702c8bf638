#pragma once

// Forward declarations of the accounting's types.

namespace quix {

class RequestPermit;
struct AttemptSettlement;
struct RequestContextCount;
struct RequestLifecycle;
struct RequestObservation;

} // namespace quix
