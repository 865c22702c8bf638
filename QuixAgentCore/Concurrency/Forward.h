#pragma once

// Forward declarations of the concurrency module's types.

namespace quix {

class Actor;
class AsyncGate;
class Cancelled;
class Clock;
class EventLoop;
class SerialQueue;
class SystemClock;
class TaskHandle;
class TimedOut;
class VirtualClock;
class WakeSignal;
class WorkerPool;
class WorkerPoolFull;

} // namespace quix
