#pragma once

// What the fuzz targets share: how a broken property ends the run, and a
// private folder for targets that need real files.

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <string>
#include <system_error>

#include <unistd.h>

namespace quix::fuzz {

// Ends the run with the property's name, so libFuzzer keeps the input.
[[noreturn]] inline void violated(const char* property)
{
    std::fprintf(stderr, "property violated: %s\n", property);
    std::abort();
}

// One private folder for the whole run, removed at exit.
inline const std::filesystem::path& scratchFolder()
{
    struct Folder {
        std::filesystem::path path;
        Folder()
        {
            std::string pattern = (std::filesystem::temp_directory_path() / "quix-fuzz-XXXXXX").string();
            if (!::mkdtemp(pattern.data()))
                violated("cannot create a scratch folder");
            path = pattern;
        }
        ~Folder()
        {
            std::error_code ignored;
            std::filesystem::remove_all(path, ignored);
        }
    };
    static Folder folder;
    return folder.path;
}

// Cuts `bytes` into pieces whose lengths come from `seed`, so a target can
// check that a streaming reader's result does not depend on the cuts.
template <typename Piece>
void forEachPiece(std::string_view bytes, unsigned seed, Piece&& piece)
{
    std::size_t at = 0;
    while (at < bytes.size()) {
        seed = seed * 1103515245u + 12345u;
        const std::size_t length = 1 + (seed >> 16) % 17;
        const std::size_t take = std::min(length, bytes.size() - at);
        piece(bytes.substr(at, take));
        at += take;
    }
}

} // namespace quix::fuzz
