#pragma once

#include "link/transfer/FileHash.h"
#include "link/transfer/SaveFolder.h"
#include "link/transfer/UniqueFd.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>

// The line the window shows for a failed write of name (errno error): a
// full disk says so and that the partial file is kept for a resume.
std::string WriteFailureLine(const std::string &name, int error);

// A file being received: its partial file beside the final name, written at
// its end and renamed to the final name only once whole and checked.
class PartialFile {
public:
    // Opens or makes the partial of a file of size bytes. What an earlier
    // attempt left is kept for a resume unless it is longer than the file.
    // A partial that is no plain file is refused (errno in error).
    static std::optional<PartialFile> Open(const SaveFolderHandle &folder, const std::string &target,
                                           const std::string &partial, std::uint64_t size, int &error);

    // Bytes held: where the next write goes.
    std::uint64_t Offset() const { return m_offset; }
    std::uint64_t Size() const { return m_size; }
    // Feeds the bytes held to hasher (from the start), calling between after
    // each read; errno on failure, ECANCELED when between says to stop.
    int HashHeld(FileHasher &hasher, const std::function<bool()> &between = {}) const;
    // Drops what is held, to start anew. errno on failure.
    int StartAnew();
    // Appends bytes; errno on failure (ENOSPC on a full disk), with what
    // was written kept.
    int Append(const char *bytes, std::size_t size);
    // Syncs the partial and renames it to the final name, never over a file
    // that took that name meanwhile (EEXIST then). errno on failure.
    int Finish();
    // Removes the partial.
    void Discard();

private:
    PartialFile() = default;

    UniqueFd m_parent;
    UniqueFd m_file;
    std::string m_finalName;
    std::string m_partialName;
    std::uint64_t m_size = 0;
    std::uint64_t m_offset = 0;
};
