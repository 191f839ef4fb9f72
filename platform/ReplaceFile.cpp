/*
 * Replaces a file's content through a temporary file in the same folder, so that the rename stays
 * within one folder and swaps old for new in one step. ReplaceFile creates, writes, syncs and
 * checks the temporary before it renames it; a failure on the way skips the steps that remain,
 * except closing and removing the temporary, and its reason is returned. The temporary's name
 * carries the writer's process id, which RemoveLeftTemporaries reads back to tell leftovers from
 * files that may still be in use.
 */
#include "platform/ReplaceFile.h"

#include <cerrno>
#include <charconv>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <system_error>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Written by TemporaryName and parsed by WriterOf, which must agree on the whole form of the name.
constexpr std::string_view TemporaryMark = ".tmp-";
// /proc/stat gives the boot time in whole seconds: a process's start is
// known to within one.
constexpr std::int64_t StartSlackSeconds = 1;

std::string SystemError(const std::string &what, const std::string &fileName)
{
    // Saved first, because making the path absolute may change errno.
    const int error = errno;
    std::error_code ignored;
    const std::filesystem::path path = std::filesystem::absolute(fileName, ignored);
    return what + " " + (path.empty() ? fileName : path.string()) + "（" + FileErrorReason(error) + "）";
}

std::string TemporaryName(const std::string &fileName, int attempt)
{
    return fileName + std::string(TemporaryMark) + std::to_string(getpid()) + "-" + std::to_string(attempt);
}

// The process that wrote the temporary file name of base (base + ".tmp-" +
// pid + "-" + number); none when name is not one.
std::optional<pid_t> WriterOf(std::string_view name, std::string_view base)
{
    // With the base "a.txt", "a.txt.tmp-812-0" gives 812, while "a.txt.tmp-812-" and
    // "a.txt.tmp-812-0x" give none. The match is strict because RemoveLeftTemporaries deletes what
    // passes it.
    if (!name.starts_with(base) || !name.substr(base.size()).starts_with(TemporaryMark))
        return std::nullopt;
    const std::string_view rest = name.substr(base.size() + TemporaryMark.size());
    pid_t pid = 0;
    const auto [dash, error] = std::from_chars(rest.data(), rest.data() + rest.size(), pid);
    if (error != std::errc() || dash == rest.data() || pid <= 0 || dash == rest.data() + rest.size() || *dash != '-')
        return std::nullopt;
    const std::string_view number(dash + 1, static_cast<std::size_t>(rest.data() + rest.size() - dash - 1));
    unsigned attempt = 0;
    const auto [end, numberError] = std::from_chars(number.data(), number.data() + number.size(), attempt);
    if (numberError != std::errc() || number.empty() || end != number.data() + number.size())
        return std::nullopt;
    return pid;
}

std::optional<std::string> ReadFirstLine(const std::string &fileName)
{
    std::ifstream in(fileName);
    std::string line;
    if (!std::getline(in, line))
        return std::nullopt;
    return line;
}

// When the process pid started, in seconds since the epoch.
std::optional<std::int64_t> StartOf(pid_t pid)
{
    const std::optional<std::string> stat = ReadFirstLine("/proc/" + std::to_string(pid) + "/stat");
    // The name may itself contain spaces and parentheses, so only the last ")" surely ends it.
    if (!stat || stat->rfind(')') == std::string::npos)
        return std::nullopt;
    // After the name in parentheses: the state (field 3) ... the start
    // (field 22), in clock ticks after the boot.
    std::istringstream fields(stat->substr(stat->rfind(')') + 1));
    std::string field;
    // Skips the 19 fields from 3 to 21, which leaves the stream just before field 22.
    for (int i = 3; i < 22 && fields >> field;)
        ++i;
    unsigned long long ticks = 0;
    if (!(fields >> ticks))
        return std::nullopt;
    std::ifstream system("/proc/stat");
    for (std::string line; std::getline(system, line);) {
        // With btime 1000, 250 ticks and 100 ticks a second, the start is 1002: the division drops
        // the fraction.
        if (line.starts_with("btime "))
            return std::stoll(line.substr(6)) + static_cast<std::int64_t>(ticks / sysconf(_SC_CLK_TCK));
    }
    return std::nullopt;
}

// Whether the process pid is a run of this program that may still be
// writing a file last written at modified.
bool MayStillWrite(pid_t pid, std::int64_t modified)
{
    const std::optional<std::string> name = ReadFirstLine("/proc/" + std::to_string(pid) + "/comm");
    if (!name || name != ReadFirstLine("/proc/self/comm"))
        return false;
    const std::optional<std::int64_t> started = StartOf(pid);
    // An unknown start counts as "may still write", so the file is kept. For a start at 1000, a
    // file modified at 999 is kept and one modified at 998 is not.
    return !started || modified >= *started - StartSlackSeconds;
}

int CreateTemporaryBeside(const std::string &fileName, std::string &tempName)
{
    for (int attempt = 0; attempt < 100; ++attempt) {
        tempName = TemporaryName(fileName, attempt);
        // O_EXCL makes an existing name fail with EEXIST, which moves on to the next number; any
        // other error ends the search at once. Opened for reading too, since check reads through
        // the same descriptor.
        const int fd = open(tempName.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    return -1;
}

void SyncFolderOf(const std::string &fileName)
{
    const auto slash = fileName.rfind('/');
    // "a/b.txt" gives "a", "/b.txt" gives "/", and a bare "b.txt" gives ".".
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : fileName.substr(0, slash);
    const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        // Makes the rename itself last through a crash. Errors are not reported, as the new file
        // is already in place.
        fsync(fd);
        close(fd);
    }
}

} // namespace

std::string FileErrorReason(int error)
{
    switch (error) {
    case EACCES:
    case EPERM:
        return "没有写入权限";
    case EROFS:
        return "文件系统是只读的";
    case ENOSPC:
    case EDQUOT:
        return "磁盘空间不足";
    case EISDIR:
        return "那里是一个文件夹";
    case EFBIG:
        return "文件超过了允许的大小";
    case ENOENT:
    case ENOTDIR:
        return "文件夹不存在";
    default:
        return std::string("系统错误：") + std::strerror(error);
    }
}

bool WriteAll(int fd, std::string_view bytes)
{
    const char *data = bytes.data();
    std::size_t size = bytes.size();
    while (size > 0) {
        const ssize_t n = write(fd, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // A write that returns 0 sets no errno, so one is chosen for callers that report it.
            if (n == 0)
                errno = ENOSPC;
            return false;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

std::string ReplaceFile(const std::string &fileName, const std::function<bool(int fd)> &write,
                        const std::function<std::string(int fd)> &check, const BeforeReplace &beforeReplace)
{
    std::string tempName;
    const int fd = CreateTemporaryBeside(fileName, tempName);
    if (fd < 0)
        return SystemError("无法在此新建文件：", fileName);
    struct stat old {};
    // Without an old file the new one keeps the mode it was created with, 0666 less the umask.
    if (stat(fileName.c_str(), &old) == 0)
        fchmod(fd, old.st_mode & 07777);
    // The sync must come before the rename: otherwise a crash could leave the final name on
    // content that never reached the disk.
    bool ok = write(fd) && fsync(fd) == 0;
    std::string failure = ok ? std::string() : SystemError("无法写入", tempName);
    if (ok) {
        failure = check(fd);
        ok = failure.empty();
    }
    if (ok && beforeReplace && !beforeReplace(fd)) {
        ok = false;
        failure = "cannot replace " + fileName + ": what the new file holds could not be noted";
    }
    // The descriptor is closed on failure too, but an error here counts only when nothing failed
    // before, so the first reason is the one returned.
    if (close(fd) != 0 && ok) {
        ok = false;
        failure = SystemError("无法写入", tempName);
    }
    if (ok && rename(tempName.c_str(), fileName.c_str()) != 0) {
        ok = false;
        failure = SystemError("无法替换", fileName);
    }
    if (!ok) {
        unlink(tempName.c_str());
        return failure;
    }
    SyncFolderOf(fileName);
    return {};
}

std::vector<std::string> RemoveLeftTemporaries(const std::string &fileName)
{
    namespace fs = std::filesystem;
    const fs::path file(fileName);
    const std::string base = file.filename().string();
    const fs::path folder = file.has_parent_path() ? file.parent_path() : fs::path(".");
    std::vector<std::string> removed;
    std::error_code error;
    for (fs::directory_iterator entry(folder, error), end; !error && entry != end; entry.increment(error)) {
        const std::string name = entry->path().filename().string();
        const std::optional<pid_t> writer = WriterOf(name, base);
        struct stat st {};
        // lstat does not follow links, so a symbolic link with a matching name is left alone.
        // MayStillWrite also spares the files this very process is writing.
        if (!writer || lstat(entry->path().c_str(), &st) != 0 || !S_ISREG(st.st_mode)
            || MayStillWrite(*writer, st.st_mtim.tv_sec))
            continue;
        if (unlink(entry->path().c_str()) == 0)
            removed.push_back(entry->path().string());
    }
    return removed;
}
