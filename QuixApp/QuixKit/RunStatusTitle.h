#pragma once

// The short title shown for a chat's run status (the sidebar's chat rows).

#include <string>

namespace quix::app {

// `opening` wins over every status; statuses compare exactly (whole string,
// case-sensitive), and a status the table does not know is shown with its
// first character upper-cased. The empty status gives the empty title.
[[nodiscard]] std::string runStatusTitle(const std::string& status, bool opening, bool costLimited);

} // namespace quix::app
