#pragma once

// Moving a file to the user's Trash, in the freedesktop.org layout that Linux
// desktops share: the home trash is `$XDG_DATA_HOME/Trash` (by default
// `~/.local/share/Trash`); a trashed item lives in its `files` folder and is
// described by `info/<name>.trashinfo` (its original path and the deletion
// time), so a file manager can show and restore it.
//
// The item is moved by rename, never copied and never deleted: when it cannot
// be renamed into the Trash (another file system, no permission) the move
// fails and the item stays where it was.

#include <filesystem>

namespace quix::Trash {

// The home trash folder from the environment: $XDG_DATA_HOME/Trash when that
// is an absolute path, else $HOME/.local/share/Trash (the password database's
// home when HOME is not set).
[[nodiscard]] std::filesystem::path homeTrash();

// Moves the item to the home trash under a free name (its own, else with
// ".2", ".3" … appended) after writing its .trashinfo; creates the Trash, its
// `files` and `info` folders (0700) when missing. Returns the item's new path.
// Throws SystemError when a folder or the info file cannot be made or the
// rename fails; the info file is then removed and the item is untouched.
std::filesystem::path moveToTrash(const std::filesystem::path& item);

} // namespace quix::Trash
