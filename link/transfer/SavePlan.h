#pragma once

#include "link/transfer/FileOffer.h"

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

// Where each entry of an accepted offer goes under the save folder. Nothing
// lands outside it: every name is judged first, and a top-level entry whose
// name is taken gets " (1)", " (2)" … (before a file's extension), so that
// a folder keeps its tree below a fresh top-level folder and nothing is
// reached through what the save folder already holds.
//
// A file is written as its partial, "<final name>.part" beside the final
// name, and renamed once whole. When the offer itself holds a file of that
// partial's name in the same folder, the partial is "<final name>.~1.part"
// (".~2.part" …), so that no partial is ever another entry's final name
// and a finished file is never mistaken for a partial one.

enum class PlanRefusal {
    None,
    AbsolutePath,
    EmptyName,
    DotName,      // "." or ".."
    ControlCharacter,
    NotUtf8,
    SymbolicLink,
    Device,
    Duplicate,
    NoParentFolder, // an entry whose folder is not offered before it
    NameConflict,   // no free name left for an entry or its partial
    FolderUnusable, // the save folder is not a folder, or cannot be reached
    NoSpace,
};
std::ostream &operator<<(std::ostream &out, PlanRefusal refusal);

struct SavePlan {
    std::string folder;                // the save folder
    std::vector<std::string> targets;  // per entry, relative to folder
    std::vector<std::string> partials; // per entry: a file's partial, relative to folder; empty for a folder
    friend bool operator==(const SavePlan &, const SavePlan &) = default;
};

struct PlanResult {
    PlanRefusal refusal = PlanRefusal::None;
    std::string line; // the whole offer's refusal, for the window; empty when none
    SavePlan plan;    // meaningful when refusal is None
};

// Whether the receiver accepts path as an offered entry's path (its names
// judged, not the limits of the offer).
PlanRefusal JudgeOfferedPath(const std::string &path);

// Plans a parsed offer into folder (which need not exist yet; the nearest
// folder above it that does is asked for free space). Refuses the whole
// offer at the first entry that cannot be saved safely, and when the
// declared total is more than the file system has free.
PlanResult PlanSave(const FileOffer &offer, const std::string &folder);

// Bytes free for this user on the file system that holds path, or the
// nearest existing folder above it; nothing when none can be asked.
struct FreeSpace {
    bool known = false;
    std::uint64_t bytes = 0;
};
FreeSpace FreeSpaceAt(const std::string &path);

// A received name as the window may show it: control characters and bytes
// that are no UTF-8 as "?", at most 60 characters.
std::string ShownName(const std::string &received);

// "12.5 MB" and the like, in units of 1000 as file managers show sizes.
std::string SizeText(std::uint64_t bytes);
