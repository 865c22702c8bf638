// A second process for the journal tests: the writer lock and crash safety
// can only be shown across real processes.
//
//   quix-journal-test-helper open <journal> <session id>
//       Opens the journal as its writer. On success prints "held" and keeps
//       the writer until standard input closes; otherwise prints the error's
//       code and message separated by a tab and exits with status 1.
//   quix-journal-test-helper append <journal> <session id>
//       Opens the journal and appends synchronized records until it is
//       killed, printing each record's id once its append has returned.

#include "Journal/SessionJournal.h"
#include "Values/AgentError.h"

#include <cstdio>
#include <exception>
#include <string>

#include <unistd.h>

namespace {

void say(const std::string& text)
{
    std::string line = text + "\n";
    // One write per line: the test reads acknowledgements as they come, and a
    // line is either fully reported or not at all.
    (void)::write(STDOUT_FILENO, line.data(), line.size());
}

int holdWriter(const std::string& journal, const std::string& sessionID)
{
    auto writer = quix::SessionJournal::open(journal, sessionID, std::nullopt);
    say("held");
    char byte;
    while (::read(STDIN_FILENO, &byte, 1) > 0) { }
    return 0;
}

int appendForever(const std::string& journal, const std::string& sessionID)
{
    auto writer = quix::SessionJournal::open(journal, sessionID, std::nullopt);
    say("ready");
    const std::string text(700, 'x');
    for (long n = 1;; ++n) {
        std::string id = "record-" + std::to_string(n);
        writer->append(quix::JSON::makeObject({
                           { "type", "custom" },
                           { "customType", "quix-app.test.v1" },
                           { "data", quix::JSON::makeObject({ { "n", n }, { "text", text } }) },
                       }),
            id, quix::SessionJournal::Sync::Yes);
        say(id);
    }
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s open|append <journal> <session id>\n", argv[0]);
        return 2;
    }
    const std::string mode = argv[1];
    try {
        if (mode == "open")
            return holdWriter(argv[2], argv[3]);
        if (mode == "append")
            return appendForever(argv[2], argv[3]);
    } catch (const quix::AgentError& error) {
        say(error.code + "\t" + error.message);
        return 1;
    } catch (const std::exception& error) {
        say(std::string("error\t") + error.what());
        return 1;
    }
    return 2;
}
