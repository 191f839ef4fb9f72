/*
 * Moves a file aside by renaming it within its own folder, first to a name made from the local
 * time and, while that is taken, to numbered ones. RenameNoReplace reports through errno, which
 * the loop in KeepFileAside reads right after a failed attempt to tell a taken name from a real
 * failure.
 */
#include "platform/KeepAside.h"

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <unistd.h>

namespace {

std::string TimeStamp()
{
    const std::time_t now = std::time(nullptr);
    std::tm local {};
    localtime_r(&now, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y%m%d-%H%M%S", &local);
    return text;
}

// Renames from to to unless to exists. EEXIST tells that it does.
bool RenameNoReplace(const std::string &from, const std::string &to)
{
    if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno != EINVAL && errno != ENOSYS)
        return false;
    // File systems without the flag: a new link cannot replace either.
    if (link(from.c_str(), to.c_str()) != 0)
        return false;
    unlink(from.c_str());
    return true;
}

} // namespace

KeptAside KeepFileAside(const std::string &fileName)
{
    namespace fs = std::filesystem;
    std::error_code error;
    if (!fs::is_regular_file(fileName, error))
        return {KeptAside::Outcome::NoFile, {}};
    const std::string base = fileName + ".bad-" + TimeStamp();
    std::string kept = base;
    // Tries the plain name first, then "-1" up to "-99": 100 names at most before it gives up with
    // the file still in place.
    for (int attempt = 1; !RenameNoReplace(fileName, kept); ++attempt) {
        if (errno != EEXIST || attempt >= 100)
            return {KeptAside::Outcome::Failed, {}};
        kept = base + "-" + std::to_string(attempt);
    }
    const fs::path where = fs::absolute(kept, error);
    return {KeptAside::Outcome::Kept, error ? kept : where.string()};
}
