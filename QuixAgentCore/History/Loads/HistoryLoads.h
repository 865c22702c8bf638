#pragma once

// What a session keeps of its history loads: the shared loads readers join
// (the full history, the older-row index) and the appliers its replays apply
// records with. The operations that use them are the session's
// (Session/AgentSession+HistoryLoads.cpp); this is plain state.

#include "History/Loads/SharedHistoryLoad.h"

#include <memory>

namespace quix {

class JournalReplayAppliers;

struct HistoryLoads {
    // The composed appliers of the program, kept from the opening; none for
    // a session without journal.
    std::shared_ptr<const JournalReplayAppliers> appliers;
    std::shared_ptr<SharedHistoryLoad> fullHistoryLoad;
    std::shared_ptr<SharedHistoryLoad> olderRowsLoad;

    // Retires every load held: none accepts readers any more and each task
    // is cancelled. The fields stay as they are. Never fails.
    void retireAll()
    {
        for (const std::shared_ptr<SharedHistoryLoad>* load : { &olderRowsLoad, &fullHistoryLoad }) {
            if (*load)
                (*load)->retire();
        }
    }
};

} // namespace quix
