/*
 * Keeps a file under a partial name while it arrives and gives it its final name at the end. Open
 * finds what an earlier attempt left and sets the offset, HashHeld lets that part be compared,
 * Append writes on from there, and Finish syncs and renames. Both names are resolved against one
 * open parent folder, so the rename stays inside it. Failures come back as errno values, which
 * WriteFailureLine turns into text.
 */
#include "link/transfer/ReceivedFiles.h"

#include "link/transfer/SavePlan.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

constexpr std::size_t HashReadBytes = 1 << 20;

int RetryOnInterrupt(const auto &call)
{
    int result;
    do
        result = call();
    while (result < 0 && errno == EINTR);
    return result;
}

// "a/b.txt" gives "b.txt", and a name without a slash is returned whole.
std::string LeafOf(const std::string &relative)
{
    const std::size_t slash = relative.rfind('/');
    return slash == std::string::npos ? relative : relative.substr(slash + 1);
}

// Renames within one folder without replacing: renameat2 where the file
// system has it, else a hard link and an unlink, else a check and a rename.
int RenameWithoutReplacing(int folder, const std::string &from, const std::string &to)
{
    if (renameat2(folder, from.c_str(), folder, to.c_str(), RENAME_NOREPLACE) == 0)
        return 0;
    // These two say that the call or its flag is not supported here. Any other error, EEXIST
    // included, is the real answer and must not lead to the fallbacks.
    if (errno != EINVAL && errno != ENOSYS)
        return errno;
    // Making a hard link fails when the new name exists, so nothing is replaced. If the unlink
    // then fails, the file has both names and the error is returned.
    if (linkat(folder, from.c_str(), folder, to.c_str(), 0) == 0)
        return unlinkat(folder, from.c_str(), 0) == 0 ? 0 : errno;
    if (errno == EEXIST)
        return EEXIST;
    struct stat info;
    // Without following links, even a link that leads nowhere counts as a taken name.
    if (fstatat(folder, to.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0)
        return EEXIST;
    return renameat(folder, from.c_str(), folder, to.c_str()) == 0 ? 0 : errno;
}

} // namespace

std::string WriteFailureLine(const std::string &name, int error)
{
    const std::string shown = "“" + ShownName(name) + "”";
    switch (error) {
    case ENOSPC:
    case EDQUOT:
        return "磁盘已满，" + shown + "没有收完；已收到的部分保留在 .part 文件中，腾出空间后可以继续接收";
    case EACCES:
    case EPERM:
    case EROFS:
        return "没有权限写入" + shown + "，请在选项中另选保存文件的文件夹";
    case EEXIST:
        return shown + "已被别的文件占用，收到的文件保留为 .part 文件";
    case ELOOP:
    case ENOTDIR:
        return shown + "所在的位置已被链接或其他文件占用，没有写入";
    default:
        break;
    }
    return "写入" + shown + "失败：" + std::strerror(error);
}

std::optional<PartialFile> PartialFile::Open(const SaveFolderHandle &folder, const std::string &target,
                                             const std::string &partial, std::uint64_t size, int &error)
{
    PartialFile file;
    file.m_parent = folder.OpenParentOf(partial, file.m_partialName, error);
    if (!file.m_parent.valid())
        return std::nullopt;
    file.m_finalName = LeafOf(target);
    file.m_size = size;
    // Not blocking: a pipe put there in its place must not hold the thread.
    file.m_file = UniqueFd(openat(file.m_parent.get(), file.m_partialName.c_str(),
                                  O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644));
    struct stat info;
    if (!file.m_file.valid() || fstat(file.m_file.get(), &info) != 0) {
        error = errno;
        return std::nullopt;
    }
    if (!S_ISREG(info.st_mode)) {
        error = EINVAL;
        return std::nullopt;
    }
    // For a file of 1000 bytes, a partial of 400 resumes at 400 and one of 1000 is kept whole,
    // while one of 1200 is cut to 0.
    file.m_offset = static_cast<std::uint64_t>(info.st_size);
    if (file.m_offset > size && (error = file.StartAnew()) != 0)
        return std::nullopt;
    return file;
}

int PartialFile::HashHeld(FileHasher &hasher, const std::function<bool()> &between) const
{
    std::vector<char> buffer(HashReadBytes);
    for (std::uint64_t at = 0; at < m_offset;) {
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), m_offset - at));
        const ssize_t got = pread(m_file.get(), buffer.data(), want, static_cast<off_t>(at));
        if (got < 0 && errno == EINTR)
            continue;
        // Zero bytes before m_offset means the partial got shorter meanwhile. No errno is set for
        // that, so EIO stands in.
        if (got <= 0)
            return got < 0 ? errno : EIO;
        hasher.Update(buffer.data(), static_cast<std::size_t>(got));
        at += static_cast<std::uint64_t>(got);
        if (between && !between())
            return ECANCELED;
    }
    return 0;
}

int PartialFile::StartAnew()
{
    if (RetryOnInterrupt([&] { return ftruncate(m_file.get(), 0); }) != 0)
        return errno;
    // Reset only after the cut succeeded, so the offset keeps matching the file when it fails.
    m_offset = 0;
    return 0;
}

int PartialFile::Append(const char *bytes, std::size_t size)
{
    while (size > 0) {
        // A write may take only part. If 6 of 10 bytes fit before the disk is full, the offset has
        // grown by 6 and a resume starts there.
        const ssize_t written = pwrite(m_file.get(), bytes, size, static_cast<off_t>(m_offset));
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return written < 0 ? errno : EIO;
        bytes += written;
        size -= static_cast<std::size_t>(written);
        m_offset += static_cast<std::uint64_t>(written);
    }
    return 0;
}

int PartialFile::Finish()
{
    // The data must be on disk before the rename, or a crash could leave the final name on an
    // incomplete file.
    if (RetryOnInterrupt([&] { return fdatasync(m_file.get()); }) != 0)
        return errno;
    return RenameWithoutReplacing(m_parent.get(), m_partialName, m_finalName);
}

void PartialFile::Discard()
{
    unlinkat(m_parent.get(), m_partialName.c_str(), 0);
    m_file.Reset();
}
