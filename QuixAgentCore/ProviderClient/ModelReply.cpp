#include "ProviderClient/ModelReply.h"

namespace quix {

bool ModelTerminalOutcome::isOutputLimited() const
{
    return status == "incomplete" && incompleteReason == "max_output_tokens" && !refusal;
}

} // namespace quix
