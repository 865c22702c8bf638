#pragma once

// An attachment of a composed message (a file with its id, path, SHA-256,
// size, media type and optional name), as drafts and intents embed it.

#include "Values/JSON.h"

namespace quix::app {

// Until the composer reads and writes attachments itself, an attachment is
// the JSON object it wrote, passed through whole: records compare
// attachments member by member and merge them by their "id".
using AttachmentRecord = JSON;

} // namespace quix::app
