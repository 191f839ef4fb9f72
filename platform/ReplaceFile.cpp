#include "platform/ReplaceFile.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

namespace {

std::string SystemError(const std::string &what, const std::string &fileName)
{
    std::error_code ignored;
    const std::filesystem::path path = std::filesystem::absolute(fileName, ignored);
    return what + " " + (path.empty() ? fileName : path.string()) + "（" + FileErrorReason(errno) + "）";
}

int CreateTemporaryBeside(const std::string &fileName, std::string &tempName)
{
    for (int attempt = 0; attempt < 100; ++attempt) {
        tempName = fileName + ".tmp-" + std::to_string(getpid()) + "-" + std::to_string(attempt);
        const int fd = open(tempName.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    return -1;
}

void SyncFolderOf(const std::string &fileName)
{
    const auto slash = fileName.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : fileName.substr(0, slash);
    const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        fsync(fd);
        close(fd);
    }
}

} // namespace

bool WriteAll(int fd, std::string_view bytes)
{
    const char *data = bytes.data();
    std::size_t size = bytes.size();
    while (size > 0) {
        const ssize_t n = write(fd, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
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
    if (stat(fileName.c_str(), &old) == 0)
        fchmod(fd, old.st_mode & 07777);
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
