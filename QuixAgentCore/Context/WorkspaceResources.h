#pragma once

// The one way the host makes the instruction and skill resources of a
// workspace or of a utility chat.
//
// The resources made here hold an empty set: no instruction file and no skill
// is read from disk yet, so nothing is ever reported that was not read. A
// selected skill is refused as no longer available, a queued message's skills
// count as gone, and the snapshot's revision names the empty set. Callers keep
// to this factory, so that reading the resources from disk later changes
// nothing for them.

#include "Session/Resources.h"
#include "Values/JSON.h"

#include <asio/any_io_executor.hpp>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quix {

// The resources of a workspace rooted at `cwd` with the further `roots` (in
// order; repeats of a path are dropped), its `options` (stored unchecked),
// the user's `home` folder (none when unknown), whether they serve a utility
// chat (`titleTask`) and which utility prompt that chat uses. An actor on
// `executor`. Never fails.
[[nodiscard]] std::shared_ptr<Resources> makeWorkspaceResources(asio::any_io_executor executor,
    std::filesystem::path cwd, std::vector<std::filesystem::path> roots, JSON options,
    std::optional<std::filesystem::path> home, bool titleTask, std::string utility);

// The revision of the empty set: the digest of an empty prompt followed by the
// canonical text of an empty skill list, the rule every revision follows.
[[nodiscard]] std::string emptyResourceRevision();

} // namespace quix
