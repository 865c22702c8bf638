// The second process of the store tests: another application instance on the
// same desktop.sqlite.
//
//   revisions <file> <kind> <id> <count>  writes the record <count> times, one
//       transaction each, printing every revision it wrote;
//   publish <file> <chat> <intent>  takes a publication lease, publishes an
//       intent owned by it, prints "published <owner>" and waits to be killed;
//   draft <file> <chat> <text>  saves the chat's draft through a fresh version.

#include "Store/MetadataStore.h"
#include "Store/PublicationLease.h"

#include <cstdio>
#include <iostream>
#include <string>

#include <unistd.h>

using namespace quix::app;

int main(int argc, char** argv)
{
    if (argc < 5)
        return 2;
    const std::string mode = argv[1];
    const std::filesystem::path file = argv[2];
    try {
        if (mode == "revisions" && argc == 6) {
            MetadataStore store(file);
            const int count = std::stoi(argv[5]);
            for (int index = 0; index < count; ++index) {
                const std::int64_t revision = store.withTransaction([&] {
                    const std::int64_t next = store.revision(argv[3], argv[4]);
                    store.upsertRecord(argv[3], argv[4], quix::JSON(static_cast<double>(index)), next, false);
                    return next;
                });
                std::cout << revision << '\n';
            }
            return 0;
        }
        if (mode == "publish") {
            auto lease = PublicationLease::take(publicationLeaseFolder(file));
            MetadataStore store(file, MetadataStore::Options { {}, lease->owner() });
            CommandIntent intent;
            intent.id = argv[4];
            intent.sessionID = argv[3];
            intent.turnID = "turn";
            intent.text = "captured input";
            intent.state = "intent";
            intent.submissionOwner = lease->owner();
            store.publishIntent(intent, std::nullopt, nullptr);
            std::cout << "published " << lease->owner() << std::endl;
            for (;;)
                ::pause();
        }
        if (mode == "draft") {
            MetadataStore store(file);
            DraftRecord draft;
            draft.id = argv[3];
            draft.text = argv[4];
            store.saveComposerDraft(draft, store.readDraft(argv[3]));
            std::cout << "saved" << std::endl;
            return 0;
        }
    } catch (const std::exception& error) {
        std::cout << "error " << error.what() << std::endl;
        return 1;
    }
    return 2;
}
