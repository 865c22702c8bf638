#pragma once

// A frozen copy of the next model request, for the application to inspect.
//
// The session builds the request body exactly as it would send it, stores it
// here with a metadata object and the instruction sources, and keeps at most
// one current preview. The application pages through it: first a list of
// entries (four fixed sections, then one entry per conversation item of the
// request), then the text of one entry, page by page. A preview never changes
// after it is made; reads that name an older revision are refused by the
// session, not here.

#include "Values/JSON.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quix {

struct ContextPreview {
    ContextPreview();
    // A copy holds the same record and starts with no rendered sections.
    ContextPreview(const ContextPreview& other);
    ContextPreview(ContextPreview&&) noexcept;
    ContextPreview& operator=(const ContextPreview& other);
    ContextPreview& operator=(ContextPreview&&) noexcept;
    ~ContextPreview();

    static constexpr std::int64_t maxBodyBytes = 33'554'432;
    static constexpr std::int64_t entriesPerPage = 32;
    static constexpr std::int64_t sectionPageUnits = 16'384;

    // A fresh random UUID text; reads name it.
    std::string revision;
    std::chrono::system_clock::time_point createdAt;
    // The prepared request body object.
    JSON body;
    // Facts about the request for the application.
    JSON metadata;
    // The instruction sources the request was built from.
    std::vector<JSON> sources;

    // A new preview with a fresh revision, made now. Throws AgentError
    // "request_limit" "The prepared context exceeds the 32 MiB request limit"
    // when the canonical encoding of the body is longer than 32 MiB.
    [[nodiscard]] static ContextPreview make(JSON body, JSON metadata, std::vector<JSON> sources);

    // The conversation items of the request: "input" without a leading
    // instruction message, or else "messages".
    [[nodiscard]] std::span<const JSON> requestItems() const;

    // The metadata with "revision", "createdAt", "items" (at most 32
    // entries from the offset), "totalItems", "inputItems" and "next" set over
    // it. Throws AgentError "invalid_range" "Context item offset is out of
    // range" for an offset above the number of entries.
    [[nodiscard]] JSON page(std::int64_t offset) const;

    // A page of one entry's text from a UTF-16 offset: the text pager's
    // members with "revision" and "section" set over them. Throws AgentError
    // "invalid_range" "Unknown context item" for an id that names nothing,
    // the pager's "invalid_range" refusals, and JSON::EncodingError for a
    // value that has no JSON text.
    //
    // The text of an entry is rendered at its first read and kept for the
    // pages that follow, so the fields are not to change once a section has
    // been read (a record never changes after it is made). Reads may come
    // from several threads.
    [[nodiscard]] JSON section(std::string_view id, std::int64_t offset) const;

private:
    struct RenderedSections;

    // The leading instruction message of "input", when there is one.
    [[nodiscard]] const JSON* leadingInstruction() const;
    // The text of the entry, rendered at its first read.
    [[nodiscard]] std::shared_ptr<const std::string> sectionText(std::string_view id) const;
    [[nodiscard]] std::string renderedSection(std::string_view id) const;

    // Paging through the complete request of a long chat reads hundreds of
    // pages of one text, which would otherwise be pretty-printed again for
    // each page.
    std::unique_ptr<RenderedSections> rendered_;
};

} // namespace quix
