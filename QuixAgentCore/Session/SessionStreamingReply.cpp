#include "Session/SessionStreamingReply.h"

namespace quix {

void SessionStreamingReply::forget()
{
    partialID.reset();
    partialLedgerID.reset();
    partialText.clear();
    partialThinking.clear();
    partialTools.clear();
    partialToolOrder.clear();
    partialToolSeen.clear();
    partialToolInputs.clear();
}

} // namespace quix
