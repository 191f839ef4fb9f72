/*
 * Works on files below a save folder through an open descriptor of it, not through full paths.
 * OpenParentOf walks down to the folder that holds a name, and making folders, looking for names
 * and removing partials all act on the last part inside the descriptor it returns.
 */
#include "link/transfer/SaveFolder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string_view>

std::optional<SaveFolderHandle> SaveFolderHandle::Open(const std::string &folder, int &error)
{
    std::error_code made;
    std::filesystem::create_directories(folder, made);
    const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        // When the folder could not be made, that error says more than the failed open after it.
        error = made ? made.value() : errno;
        return std::nullopt;
    }
    return SaveFolderHandle(UniqueFd(fd));
}

std::optional<SaveFolderHandle> SaveFolderHandle::OpenExisting(const std::string &folder)
{
    UniqueFd fd(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd.valid())
        return std::nullopt;
    return SaveFolderHandle(std::move(fd));
}

UniqueFd SaveFolderHandle::OpenParentOf(const std::string &relative, std::string &leaf, int &error) const
{
    // A duplicate, so the caller gets a descriptor of its own and m_fd stays open even when the
    // path has no slash.
    UniqueFd current(fcntl(m_fd.get(), F_DUPFD_CLOEXEC, 0));
    std::string_view rest = relative;
    for (std::size_t slash = rest.find('/'); current.valid() && slash != std::string_view::npos;
         slash = rest.find('/')) {
        const std::string name(rest.substr(0, slash));
        // For "a/b/c.txt" this opens a, then b inside a, and leaves "c.txt" as leaf. A symbolic
        // link at any step makes the open fail.
        current = UniqueFd(openat(current.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        rest.remove_prefix(slash + 1);
    }
    if (!current.valid())
        error = errno;
    leaf = std::string(rest);
    return current;
}

int SaveFolderHandle::MakeFolder(const std::string &relative) const
{
    std::string leaf;
    int error = 0;
    const UniqueFd parent = OpenParentOf(relative, leaf, error);
    if (!parent.valid())
        return error;
    if (mkdirat(parent.get(), leaf.c_str(), 0755) == 0)
        return 0;
    if (errno != EEXIST)
        return errno;
    struct stat info;
    if (fstatat(parent.get(), leaf.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0)
        return errno;
    // A folder already there counts as success. A file or a link of that name, even a link to a
    // folder, gives ENOTDIR.
    return S_ISDIR(info.st_mode) ? 0 : ENOTDIR;
}

bool SaveFolderHandle::Holds(const std::string &relative) const
{
    std::string leaf;
    int error = 0;
    const UniqueFd parent = OpenParentOf(relative, leaf, error);
    struct stat info;
    return parent.valid() && fstatat(parent.get(), leaf.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0;
}

void DiscardPartials(const SavePlan &plan)
{
    // Opened without creating it, so discarding never makes a folder.
    const std::optional<SaveFolderHandle> folder = SaveFolderHandle::OpenExisting(plan.folder);
    if (!folder)
        return;
    for (const std::string &partial : plan.partials) {
        if (partial.empty())
            continue;
        std::string leaf;
        int error = 0;
        const UniqueFd parent = folder->OpenParentOf(partial, leaf, error);
        // The result is ignored, since a partial may never have been made.
        if (parent.valid())
            unlinkat(parent.get(), leaf.c_str(), 0);
    }
}
