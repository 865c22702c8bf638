// The command table: every method the host knows, and the routing map of the
// protocol.
//
// Columns:
// - method: the method's name, or with `prefix` every method beginning with it.
//   An exact name wins over a prefix, a longer prefix over a shorter one.
// - group: the handler group, which fixes the guards the command meets before
//   its handler runs (below).
// - flags: how admission classes the command. `read` is never recorded as a
//   mutation, so its id is free again once it has been answered, and it never
//   gets a kept reply; `cancellable` (a read) may be stopped by "read.cancel";
//   `unlimited` is admitted however many commands are running; `uncounted`
//   keeps a run-group command out of the count a quiesce waits for. Every other
//   method, named here or not, is a mutation.
// - handler: the member function that serves the command. An entry without one
//   names a method not built yet: it is classed by its flags but routed as an
//   unknown method, through the guards up to the open workspace to
//   "unsupported_command", so building it changes nothing for the methods
//   around it.
//
// The guards, in the order the router applies them (each group meets those of
// the groups above it and one more):
//   unguarded       none; answered even while the host shuts down
//   host            the host is not shutting down         "closing"
//   workspace       a workspace is open                   "workspace_required"
//   session         the command names a valid session id  "invalid_params" / "invalid_identity"
//   loaded-session  that session's runtime is loaded      "session_missing"
//   run             the host is neither closing nor quiesced "closing"; counted
//                   for the quiesce while it runs unless `uncounted`
// A method without a handler meets the first three and then
// "unsupported_command".
//
// To add a method: write its handler as a member of NativeHostService taking
// the CommandRequest, and give its entry here the handler. The router needs no
// change; the request already carries what the group's guards established.

#include "Protocol/NativeHostService.h"

namespace quix {

const CommandTable& NativeHostService::commandTable()
{
    using enum CommandGroup;
    using Match = Command::Match;
    constexpr Match exact = Match::Exact;
    constexpr Match prefix = Match::Prefix;
    constexpr CommandFlag mutation = CommandFlag::Mutation;
    constexpr CommandFlag read = CommandFlag::Read;
    constexpr CommandFlag cancellable = CommandFlag::Read | CommandFlag::Cancellable;
    constexpr CommandFlag unlimited = CommandFlag::Unlimited;
    constexpr CommandFlag uncounted = CommandFlag::Uncounted;
    constexpr Command::Handler none = nullptr;
    using S = NativeHostService;

    static const CommandTable table {
        // method                         match   group          flags        handler
        { "display.result.read",          exact,  Unguarded,     read,        &S::readDisplayResult },

        { "workspace.open",               exact,  Host,          mutation,    &S::openWorkspace },
        { "runtime.info",                 exact,  Host,          read,        &S::runtimeInfo },
        { "clock.sync",                   exact,  Host,          read,        &S::clockSync },
        { "retry.configure",              exact,  Host,          mutation,    &S::configureRetry },

        { "workspace.quiesce",            exact,  Workspace,     mutation,    &S::quiesceWorkspace },
        { "workspace.resume",             exact,  Workspace,     mutation,    &S::resumeWorkspace },
        { "resources.configure",          exact,  Workspace,     mutation,    &S::configureResources },
        { "resources.inspect",            exact,  Workspace,     read,        &S::inspectResources },
        { "resources.skill.read",         exact,  Workspace,     read,        &S::readResourceSkill },
        { "mcp.configure",                exact,  Workspace,     mutation,    &S::configureMCP },
        { "mcp.list",                     exact,  Workspace,     read,        &S::listMCP },
        { "mcp.describe",                 exact,  Workspace,     read,        &S::describeMCP },
        { "mcp.acknowledgeUnknown",       exact,  Workspace,     mutation,    &S::acknowledgeUnknownMCPOutcome },
        { "mcp.resultRetained",           exact,  Workspace,     mutation,    &S::retainMCPResult },
        { "connection.test",              exact,  Workspace,     mutation,    &S::testConnection },
        { "journal.slim",                 exact,  Workspace,     mutation,    &S::slimJournal },
        { "session.open",                 exact,  Workspace,     mutation,    &S::openSessionCommand },
        { "session.rebind",               exact,  Workspace,     mutation,    &S::rebindSession },
        { "session.recover",              exact,  Workspace,     mutation,    &S::recoverSession },
        { "session.portable.preview",     exact,  Workspace,     read,        &S::previewPortableHandoff },
        { "session.import.inspect",       exact,  Workspace,     read,        &S::previewPortableHandoff },
        { "session.import.continue",      exact,  Workspace,     mutation,    &S::refusePortableImport },
        { "session.import.recover",       exact,  Workspace,     mutation,    &S::refusePortableImport },

        { "debug.",                       prefix, Session,       mutation,    &S::captureCommand },
        { "debug.list",                   exact,  Session,       read,        &S::captureCommand },
        { "debug.body",                   exact,  Session,       read,        &S::captureCommand },
        { "debug.attempt",                exact,  Session,       read,        &S::captureCommand },
        { "debug.raw-events",             exact,  Session,       read,        &S::captureCommand },
        { "session.releaseDependents",    exact,  Session,       mutation,    &S::releaseDependents },
        { "session.forget",               exact,  Session,       mutation,    &S::forgetSession },

        { "session.status",               exact,  LoadedSession, read,        &S::readSessionStatus },
        { "session.snapshot",             exact,  LoadedSession, read,        &S::readSessionSnapshot },
        { "session.history",              exact,  LoadedSession, cancellable, &S::readHistory },
        { "session.message.read",         exact,  LoadedSession, read,        &S::readMessageText },
        { "session.tool.input",           exact,  LoadedSession, read,        &S::readToolInput },
        // Every "session.content." method is a read; only these two are served.
        { "session.content.",             prefix, LoadedSession, read,        none },
        { "session.content.search",       exact,  LoadedSession, read,        &S::searchContent },
        { "session.content.page",         exact,  LoadedSession, read,        &S::readContentPage },
        { "session.event-page",           exact,  LoadedSession, read,        &S::readEventPage },
        { "session.events",               exact,  LoadedSession, read,        &S::readEventPage },
        { "session.versions",             exact,  LoadedSession, read,        &S::readVersions },
        { "session.version.page",         exact,  LoadedSession, cancellable, &S::readVersionPage },
        { "session.edit.prepare",         exact,  LoadedSession, read,        &S::prepareEdit },
        { "context.info",                 exact,  LoadedSession, read,        &S::contextInfo },
        { "context.preview",              exact,  LoadedSession, read,        &S::prepareContextPreview },
        { "context.preview.read",         exact,  LoadedSession, read,        &S::readContextPreview },
        { "context.preview.clear",        exact,  LoadedSession, read,        &S::clearContextPreview },
        { "turn.stop",                    exact,  LoadedSession, unlimited,   &S::stopTurn },
        { "subagent.stop",                exact,  LoadedSession, mutation,    none },
        { "side.keep",                    exact,  LoadedSession, mutation,    &S::keepSide },
        { "side.close",                   exact,  LoadedSession, mutation,    &S::closeSide },
        { "budget.attempts",              exact,  LoadedSession, read,        &S::listBudgetAttempts },
        { "budget.reconcile",             exact,  LoadedSession, mutation,    &S::reconcileBudget },
        { "subagent.list",                exact,  LoadedSession, read,        none },
        { "session.fork",                 exact,  LoadedSession, mutation,    &S::forkSessionCommand },
        { "side.open",                    exact,  LoadedSession, mutation,    &S::openSide },

        { "turn.submit",                  exact,  Run,           mutation,    &S::submitTurn },
        { "turn.steer",                   exact,  Run,           mutation,    &S::steerTurn },
        { "turn.edit",                    exact,  Run,           mutation,    &S::editTurn },
        { "turn.retry",                   exact,  Run,           mutation,    &S::retryTurn },
        { "run.continue",                 exact,  Run,           mutation,    &S::continueRun },
        { "context.compact",              exact,  Run,           mutation,    &S::compactContext },
        { "mcp.invoke",                   exact,  Run,           uncounted,   &S::invokeMCP },
        { "queue.read",                   exact,  Run,           read,        &S::readQueued },
        { "queue.remove",                 exact,  Run,           mutation,    &S::removeQueued },
        { "queue.reorder",                exact,  Run,           mutation,    &S::reorderQueue },
        { "queue.update",                 exact,  Run,           mutation,    &S::updateQueued },
        { "queue.steer",                  exact,  Run,           mutation,    &S::steerQueued },
        { "queue.resume",                 exact,  Run,           mutation,    &S::resumeQueue },
        { "queue.configure",              exact,  Run,           mutation,    &S::configureQueue },
        { "queue.edit.begin",             exact,  Run,           mutation,    &S::beginQueueEdit },
        { "queue.edit.save",              exact,  Run,           mutation,    &S::saveQueueEdit },
        { "queue.edit.cancel",            exact,  Run,           mutation,    &S::cancelQueueEdit },
        { "queue.edit.remove",            exact,  Run,           mutation,    &S::removeQueueEdit },
        { "queue.edit.status",            exact,  Run,           read,        &S::queueEditStatus },
        { "session.configure",            exact,  Run,           mutation,    &S::configureSession },
        { "session.close",                exact,  Run,           mutation,    &S::closeSessionCommand },
    };
    return table;
}

} // namespace quix
