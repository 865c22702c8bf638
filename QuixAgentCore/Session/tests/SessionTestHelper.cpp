// A second process for the session tests: what a chat's journal promises
// about queued edits can only be shown by a process that is killed.
//
//   quix-session-test-helper edit <sessions folder> <session id> <project folder>
//       Opens the chat on its journal and edits its queued messages until it
//       is killed: edit n begins on the n-th queued message (round robin),
//       then every fifth is cancelled and the others are saved with the text
//       "text <n>". Prints "ready" once the chat is open, then one line per
//       edit acknowledged after its records were durable: "saved <edit id> <turn id> <text>" or "cancelled
//       <edit id> <turn id>". An error prints its code and message separated
//       by a tab and ends the process with status 1.
//
//   quix-session-test-helper slim <journal> <session id>
//       Slims the chat's journal the way the host's slimming task does, in a
//       process that has opened no chat before, and prints the outcome's JSON.
//       An error prints its code and message separated by a tab and ends the
//       process with status 1.

#include "Concurrency/Task.h"
#include "Journal/JournalSlimming.h"
#include "Journal/JournalReplayAppliers.h"
#include "Session/AgentSession.h"
#include "Session/UnkeyedCostReplay.h"
#include "Values/AgentError.h"

#include <asio/io_context.hpp>

#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

using quix::AgentError;
using quix::AgentSession;

void say(const std::string& text)
{
    const std::string line = text + "\n";
    // One write per line: the test reads acknowledgements as they come.
    (void)::write(STDOUT_FILENO, line.data(), line.size());
}

// Composed here as the host composes its own: this process opens its chats
// and slims with the same set.
std::shared_ptr<const quix::JournalReplayAppliers> journalAppliers()
{
    quix::JournalReplayAppliers appliers = quix::JournalReplayAppliers::standard();
    quix::addUnkeyedCostObserver(appliers);
    return std::make_shared<const quix::JournalReplayAppliers>(std::move(appliers));
}

quix::Profile profile()
{
    quix::Profile profile;
    profile.id = "p-1";
    profile.model = "model-a";
    profile.provider = "gateway";
    profile.endpoint = "http://127.0.0.1:4000/v1/responses";
    profile.contextWindow = 200000;
    profile.maxOutput = 8192;
    return profile;
}

asio::awaitable<void> editForever(asio::any_io_executor executor, AgentSession::OpenParameters parameters, int* status)
{
    try {
        auto session = co_await AgentSession::open(executor, std::move(parameters));
        say("ready");
        const std::vector<std::string> turns = co_await session->perform([](AgentSession& s) {
            std::vector<std::string> ids;
            for (const quix::Submission& submission : s.queue())
                ids.push_back(submission.turnID);
            return ids;
        });
        if (turns.empty())
            throw quix::AgentError("no_queue", "The chat has no queued message to edit");
        for (long n = 1;; ++n) {
            const std::string editID = "edit-" + std::to_string(n);
            const std::string turnID = turns[static_cast<std::size_t>(n) % turns.size()];
            // Each step is acknowledged as the host acknowledges it: once the
            // journal holds its record durably.
            auto beginEdit = [editID, turnID](AgentSession& s) { return s.beginQueueEdit(turnID, editID, s.queueEdits().revision); };
            AgentError startUncertain = AgentSession::uncertainEditStart();
            (void)co_await session->performDurably(std::move(beginEdit), std::move(startUncertain));
            if (n % 5 == 0) {
                auto cancelEdit = [editID](AgentSession& s) { return s.cancelQueueEdit(editID); };
                AgentError cancelUncertain = AgentSession::uncertainEditResolution();
                (void)co_await session->performDurably(std::move(cancelEdit), std::move(cancelUncertain));
                say("cancelled " + editID + " " + turnID);
                continue;
            }
            const std::string text = "text " + std::to_string(n);
            (void)co_await session->saveQueueEdit(editID, text, std::nullopt);
            AgentError saveUncertain = AgentSession::uncertainEditResolution();
            co_await session->awaitJournalDurable(std::move(saveUncertain));
            say("saved " + editID + " " + turnID + " " + text);
        }
    } catch (const quix::AgentError& error) {
        say(error.code + "\t" + error.message);
    } catch (const std::exception& error) {
        say(std::string("error\t") + error.what());
    }
    *status = 1;
}

int slim(const std::filesystem::path& journal, const std::string& sessionID)
{
    try {
        const quix::JournalSlimming::Outcome outcome = quix::JournalSlimming::slim(journal, sessionID, 1, journalAppliers());
        say(quix::JSON::encodedText(outcome.json()));
        return 0;
    } catch (const quix::AgentError& error) {
        say(error.code + "\t" + error.message);
    } catch (const std::exception& error) {
        say(std::string("error\t") + error.what());
    }
    return 1;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 4 && std::string(argv[1]) == "slim")
        return slim(argv[2], argv[3]);
    if (argc != 5 || std::string(argv[1]) != "edit") {
        std::fprintf(stderr, "usage: %s edit <sessions folder> <session id> <project folder>\n       %s slim <journal> <session id>\n", argv[0], argv[0]);
        return 2;
    }
    const std::filesystem::path sessions = argv[2];
    const std::string sessionID = argv[3];
    AgentSession::OpenParameters parameters;
    parameters.sessionID = sessionID;
    parameters.profile = profile();
    parameters.apiKey = "key";
    parameters.cwd = argv[4];
    parameters.directory = sessions;
    parameters.journalPath = (sessions / (sessionID + ".jsonl")).string();
    parameters.journalAppliers = journalAppliers();
    parameters.displayClock = [] { return 0.0; };
    parameters.changed = [](const std::string&, std::int64_t) { };

    asio::io_context context;
    int status = 0;
    (void)quix::spawnTask(context.get_executor(), editForever(context.get_executor(), std::move(parameters), &status), "queued edits");
    context.run();
    return status;
}
