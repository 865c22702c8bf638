#pragma once

// The pasteboard: the desktop's clipboard seen through type identifiers.
//
// Application code names content by type identifier ("public.utf8-plain-
// text", "public.png", …); the desktop's clipboard speaks MIME types. One
// table maps the identifiers the application uses to MIME types; an
// identifier outside the table (the application's own private types)
// travels as "application/x-quix-" followed by the identifier, so our own
// content round-trips between our windows without claiming a public type.
//
// The change count goes up whenever the clipboard's content changes, ours or
// another application's, so that a reader can tell whether what it saw is
// still there.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quix::app {

namespace PasteboardType {
inline constexpr std::string_view string = "public.utf8-plain-text";
inline constexpr std::string_view html = "public.html";
inline constexpr std::string_view rtf = "public.rtf";
inline constexpr std::string_view png = "public.png";
inline constexpr std::string_view tiff = "public.tiff";
inline constexpr std::string_view jpeg = "public.jpeg";
inline constexpr std::string_view pdf = "com.adobe.pdf";
inline constexpr std::string_view fileURL = "public.file-url";
inline constexpr std::string_view url = "public.url";
} // namespace PasteboardType

class Pasteboard {
public:
    // The desktop's clipboard. Needs a running QGuiApplication.
    [[nodiscard]] static Pasteboard& general();

    [[nodiscard]] static std::string mimeTypeFor(std::string_view typeIdentifier);
    // The type identifier of a MIME type, or nothing for one we do not read.
    [[nodiscard]] static std::optional<std::string> typeIdentifierFor(std::string_view mimeType);

    [[nodiscard]] std::int64_t changeCount() const;
    // Empties the clipboard; answers the new change count.
    std::int64_t clearContents();

    // Replaces the content with one item holding each (type, bytes) pair.
    void setContents(const std::vector<std::pair<std::string, std::string>>& representations);
    void setString(const std::string& text, std::string_view type = PasteboardType::string);
    // File URLs as absolute paths; they travel as a URI list.
    void setFilePaths(const std::vector<std::string>& paths);

    // The types on the clipboard that we can read, as identifiers.
    [[nodiscard]] std::vector<std::string> types() const;
    [[nodiscard]] std::optional<std::string> data(std::string_view type) const;
    [[nodiscard]] std::optional<std::string> string(std::string_view type = PasteboardType::string) const;
    [[nodiscard]] std::vector<std::string> filePaths() const;

private:
    Pasteboard();
};

} // namespace quix::app
