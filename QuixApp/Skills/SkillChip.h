#pragma once

// A skill chip of a composed message, as drafts and intents embed it.

#include "Values/JSON.h"

namespace quix::app {

// Until the skills code reads and writes chips itself, a chip is the JSON
// object it wrote, passed through whole: records compare chips member by
// member, merge them by their "id", and a queued edit's digest covers their
// "id", "contentHash", "metadataHash" and "arguments".
using SkillChip = JSON;

} // namespace quix::app
