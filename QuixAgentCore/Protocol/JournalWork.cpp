#include "Protocol/JournalWork.h"

namespace quix {

WorkerPool& journalWorkers()
{
    static WorkerPool pool(2, 256);
    return pool;
}

} // namespace quix
