#pragma once

// Loading the application's bundled font files into its font database, so
// that the families Font names (Font.h) exist whatever the machine has. The
// application loads them once at start, on the main thread, before anything
// is laid out; the files live in the Fonts folder of its resources
// (share/QuixApp/Fonts).

#include <filesystem>
#include <string>
#include <vector>

namespace quix::app {

// Loads every font file (.otf, .ttf, .ttc) in `folder`; a file loaded
// before is not loaded again. Needs the GUI application. Returns the files
// that did not load; a folder that cannot be read is returned itself.
[[nodiscard]] std::vector<std::filesystem::path> registerBundledFonts(const std::filesystem::path& folder);

// The families Font draws from (and falls back to) that the font database
// does not have; empty when every one is there.
[[nodiscard]] std::vector<std::string> missingFontFamilies();

} // namespace quix::app
