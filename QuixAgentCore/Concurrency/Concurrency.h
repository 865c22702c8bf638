#pragma once

// The host's concurrency model, and how it sits on Asio.
//
// Threads. Code of the host runs on the loop's threads (EventLoop) unless it
// is on one of the threads below. Each exists because its work blocks in a
// way a loop thread must never block, and each hands its results to the loop
// through a CompletionSignal, a WakeSignal, a posted block or runBlocking().
// A new plain thread belongs in this list, with its reason.
//
//   main(), the host's stdin reader (QuixHost/HostEntry.cpp): blocking
//     read() of standard input, which may be a regular file, where epoll and
//     Asio's descriptors do not work; frames go to the loop with
//     runBlocking().
//   Signal waiter (QuixHost/HostEntry.cpp): waits on the semaphore that the
//     SIGTERM/SIGINT handler posts (the only async-signal-safe hand-over),
//     then starts the shutdown.
//   Shutdown runner (QuixHost/HostEntry.cpp): one per signal or end of
//     input; waits for the service's shutdown with runBlocking() and ends the
//     process, which a loop thread cannot do while the loop drains.
//   Standard output writer (SerialQueue, owned by QuixHost's ProtocolWriter):
//     blocking writes to a reader that may be slow, in order.
//   Worker pool (WorkerPool): the fixed threads that run blocking file and
//     process work for coroutines.
//   Child reaper (ChildProcess/ChildReaper.cpp): one per process; poll()s
//     the pidfds of every tool process, reaps with waitpid and sends the
//     delayed SIGKILL of a stop, whichever coroutine is waiting or not.
//   Shell output reader (Tools/ShellRun.cpp): one per running bash call;
//     poll()s the shell's output pipes to their end, so a shell that floods
//     its output never stalls the loop. It stays a thread because each chunk
//     is also written to the retained file (and that file is flushed at the
//     end), which is blocking file work a loop thread must not do; on the
//     loop every chunk would need a trip to the worker pool, which may refuse
//     it, so the pipes would need more code than the poll loop they replace.
//   MCP stdio reader (Tools/MCP/StdioMCP.cpp): one per stdio server; reads
//     the server's output lines, bounded, until end of file, and drains its
//     standard error. It stays a thread because reading on the loop needs a
//     pipe reader in this module (Asio stays here) of about a hundred lines,
//     more than the reader loop it would replace.
//   MCP stdio writer (Tools/MCP/MCPWriteQueue.cpp): one per stdio server;
//     writes queued frames to the server's input, waiting in poll() while
//     the server does not read. It stays a thread: withdraw() must say at
//     once, from any thread, whether a frame was never begun, but an async
//     write waits for room with the frame already handed to Asio and can only
//     be called back asynchronously, so keeping that answer means waiting
//     for writability and calling write() ourselves, the same code as now
//     plus a strand. The thread also keeps SIGPIPE blocked for itself, so a
//     server that is gone gives EPIPE even in a process (a test) that does
//     not ignore the signal.
//   HTTP transfer loop (Transport/detail/HTTPTransferLoop.cpp): one per
//     process; drives libcurl's multi handle, whose waits and callbacks are
//     curl's own, for every HTTP exchange.
//   Journal sync worker (Journal/JournalSyncWorker.cpp): one per open chat
//     journal that was asked for deferred durability, started on the first
//     request and joined when the journal closes. It runs the journal's
//     fsync off the session's strand, so that one fsync covers every record
//     written before it began (group commit) instead of each command paying
//     one on the strand. It is not the worker pool: that pool refuses work
//     when full, and a synchronization that was asked for must happen. The
//     Journal module does not link Asio (the application uses it too), so
//     the worker answers through a plain callback, which the session turns
//     into a CompletionSignal.
//   Discard thread (History/Loads/HistoryHandoff.cpp): one per process;
//     frees the large history state a session drops (replays, histories a
//     load replaced) and then returns the freed pages to the system
//     (malloc_trim), so that neither the free nor the trim runs on a
//     session's strand. Nobody waits for it, and a free cannot be refused the
//     way the worker pool refuses work.
//
// The host is written in terms of actors, tasks, cancellation, sleeping,
// serial queues and gates. This module maps each of them onto standalone Asio
// once, so that the rest of the host never names an Asio type beyond
// `asio::awaitable<T>` and reads like the model it implements.
//
// Loop. One EventLoop per process: an io_context run by a fixed number of
// threads. Every coroutine, strand and timer of the host lives on it.
//
// Actors. An actor (class Actor) owns a strand; its state is touched only by
// code running on that strand. A public async method of an actor returns
// `asio::awaitable<T>` and wraps its body in onStrand():
//
//     asio::awaitable<int> Ledger::record(int tokens) {
//         auto self = shared_from_this();
//         co_return co_await onStrand(recordOnStrand(tokens));
//     }
//
// onStrand() co_spawns the body as a coroutine of its own on the strand and
// awaits it. That is the whole point: an Asio coroutine resumes after each
// await on the executor it was spawned on, so `co_await post(strand)` would
// hold the strand only until the body's next suspension, and the rest of the
// body would run beside other code of the actor. Spawned on the strand, every
// step of the body runs there; between two steps (while the body awaits a
// file, another actor or a sleep) other bodies of the actor may run, exactly
// like an actor's methods interleave at their suspension points. A body that
// must not be interleaved across awaits holds an AsyncGate.
//
// Tasks. A task is a coroutine started on its own with spawnTask(), which
// returns a TaskHandle to cancel, join or query it. Each task runs on a
// strand (its own, or an actor's strand when it should run on the actor),
// so its own steps never run in parallel with each other and cancellation
// can be delivered to it safely. spawnTask() is the only way the host starts
// a coroutine: it always looks at how the task ended, so no error escapes
// unseen (never `asio::detached`). A detached task is a task whose handle is
// dropped.
//
// Groups. A TaskGroup holds tasks that are cancelled and awaited together:
// the run's tool calls are one group, which the run registers with its
// session so that a Stop cancels them (as it cancels the run's requests),
// and which the run joins before it records what they did. Joining is not a
// cancellation point, so a cancelled run still waits for its helpers. Work
// that must finish even after a Stop (a run's ending, recording the results
// of calls that were stopped) runs in a fresh task, which the Stop does not
// reach, and the cancelled task joins it.
//
// Cancellation. One representation: the exception `Cancelled` (Cancelled.h).
// TaskHandle::cancel() fires an Asio cancellation signal bound to the task,
// on the task's strand. The signal reaches the operation the task awaits at
// that moment, through every onStrand() hop on the way (a hop forwards it to
// the body's strand), and that operation throws Cancelled. The cancellation
// also stays recorded in the task, so every later wait of the task throws as
// well, and `co_await checkCancellation()` throws for long loops that check
// between steps. A body that hops onto an actor after its task was
// cancelled starts out cancelled. Asio's `operation_aborted` is turned into
// Cancelled inside this module and never reaches other code. Asio's own rule
// that every `co_await` throws once the coroutine has been cancelled is
// switched off in every coroutine this module starts, so that only the
// operations that say so are cancellation points. That rule still holds in
// the frame Asio runs before ours, so a cancellation that arrives while a
// task or a hopped body is still queued for its first step is held back and
// delivered at that step (detail/Spawning.h).
//
// Waiting. AsyncGate is a first-in, first-out lock that may be held across
// awaits. WakeSignal resumes every current waiter once. Clock::sleepFor and
// sleepUntil sleep; SystemClock uses Asio timers and VirtualClock lets tests
// move time by hand. withTimeout() races work against a deadline and throws
// TimedOut. All of these resume a waiting coroutine on its own executor,
// never on the thread that woke it, and all of them are cancellable.
//
// Parking. Every wait of this module parks its coroutine the same way
// (detail/Suspension.h): a park function hands a waiter (the coroutine's
// resume handle) to a list, another thread or the primitive itself, and
// whoever holds the waiter resumes it once. The rule for anything that hands
// over a resume handle: after handing it to anyone, touch nothing captured by
// reference and nothing in the coroutine's frame, because the coroutine may
// already have resumed on another thread, finished, and freed that frame
// (with the park function's own captures in it). suspend() makes this safe
// by construction for the park function: a resume that arrives while park
// still runs is held until park has returned, so park may go on using its
// captures. The other half is the resumer's: write the results first, then
// resume, then touch nothing of the waiting coroutine.
//
// Blocking work. Nothing blocks on a strand. Blocking file and process work
// goes to the WorkerPool: a fixed number of threads and waiting places, so a
// flood of requests is refused (WorkerPoolFull) rather than queued forever.
// The few plain threads of the process (the stdin reader, main(), signal
// handling) enter the loop with runBlocking(), which blocks that thread, never
// a loop thread.
//
// A compiler hazard. g++ 12 destroys a lambda's closure twice when the
// closure is a temporary of a co_await expression and the awaited coroutine
// throws: `co_await pool.run([path] { ... })` frees `path` twice if the job
// throws. Name such a lambda first (`auto readFile = [path] { ... };
// co_await pool.run(std::move(readFile));`). This module's own code does.
// Coroutine lambdas have their own rule: a closure dies at the end of the
// full expression that calls it while its coroutine lives on, so a coroutine
// lambda captures nothing and takes what it needs as parameters. A braced
// initializer written inside a co_await expression is destroyed twice as
// well, when the awaited coroutine throws or at the end of the expression:
// `co_await settle(AttemptSettlement{...})` crashed that way. Build the value
// in a local first (`AttemptSettlement settlement{...}; co_await
// settle(std::move(settlement));`).
//
// Serial queues. SerialQueue is a dedicated thread that runs posted blocks in
// order: the writer of standard output, which may block on a slow reader.
// Counting semaphores are std::counting_semaphore; they are only ever tried
// without waiting, so they need nothing from the loop.

#include "Concurrency/Actor.h"
#include "Concurrency/AsyncGate.h"
#include "Concurrency/Blocking.h"
#include "Concurrency/Cancelled.h"
#include "Concurrency/Clock.h"
#include "Concurrency/EventLoop.h"
#include "Concurrency/SerialQueue.h"
#include "Concurrency/Task.h"
#include "Concurrency/TaskGroup.h"
#include "Concurrency/WakeSignal.h"
#include "Concurrency/WorkerPool.h"
