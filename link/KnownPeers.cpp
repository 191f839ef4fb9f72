/*
 * Keeps the pinned key of each peer name in memory and in a text file. Load fills the pins and
 * decides whether the store is usable this run; while it is not, Admit and TrustNewKey change
 * nothing. Admit compares a presented key with the pin or adds a first one, and TrustNewKey
 * replaces a pin. Both write the whole file again through Save after a change, and the change in
 * memory stays even if that write fails.
 */
#include "link/KnownPeers.h"

#include "link/LinkText.h"
#include "platform/KeepAside.h"
#include "platform/ReplaceFile.h"

#include <cerrno>
#include <filesystem>
#include <string_view>
#include <fcntl.h>
#include <unistd.h>

namespace {

// A file larger than this holds more than MaxKnownPeers lines can.
constexpr std::size_t MaxKnownPeersFileBytes = 1024 * 1024;
constexpr std::string_view FirstLine = "# Mirelo Chat: the key of each linked peer, as <SHA-256 of the key> <computer name>\n";

// For the notices, so that the user can find the file; falls back to the given name when no
// absolute path can be made.
std::string Absolute(const std::string &fileName)
{
    std::error_code ignored;
    const std::filesystem::path path = std::filesystem::absolute(fileName, ignored);
    return path.empty() ? fileName : path.string();
}

enum class FileRead { Whole, Missing, TooLarge, Failed };

// The file's bytes, up to the limit and one more.
FileRead ReadBounded(const std::string &fileName, std::string &bytes, int &error)
{
    const int fd = open(fileName.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        error = errno;
        return error == ENOENT ? FileRead::Missing : FileRead::Failed;
    }
    char buffer[8192];
    FileRead result = FileRead::Whole;
    for (;;) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            error = errno;
            result = FileRead::Failed;
            break;
        }
        if (n == 0)
            break;
        bytes.append(buffer, static_cast<std::size_t>(n));
        // Stops reading soon after the limit, so memory stays bounded however large the file is.
        // What was read so far stays in bytes, and Load still takes pins from it.
        if (bytes.size() > MaxKnownPeersFileBytes) {
            result = FileRead::TooLarge;
            break;
        }
    }
    close(fd);
    return result;
}

} // namespace

KnownPeers::KnownPeers(std::string fileName)
    : m_fileName(std::move(fileName))
{
}

KnownPeersLoad KnownPeers::Load()
{
    m_pins.clear();
    m_usable = true;
    std::string bytes;
    int error = 0;
    const FileRead read = ReadBounded(m_fileName, bytes, error);
    // A missing file leaves the store usable: the first Admit of a new name creates it.
    if (read == FileRead::Missing)
        return {KnownPeersLoad::Outcome::NoFile, {}, {}};
    if (read == FileRead::Failed) {
        // Without the old pins a changed key would look like a first use, so the store refuses
        // everyone instead of pinning afresh.
        m_usable = false;
        return {KnownPeersLoad::Outcome::Failed, {},
                "无法读取已认识好友的身份文件 " + Absolute(m_fileName) + "（" + FileErrorReason(error)
                    + "）。本次运行不使用加密连接。"};
    }
    // The well-formed lines of a damaged file are kept either way.
    if (ReadLines(bytes) && read == FileRead::Whole)
        return {KnownPeersLoad::Outcome::Read, {}, {}};

    // Reached when the file is too large or has a malformed, repeated or surplus line. The damaged
    // file is moved aside before Save puts the surviving pins under its name, so the original is
    // not overwritten.
    const KeptAside kept = KeepFileAside(m_fileName);
    if (kept.outcome != KeptAside::Outcome::Kept) {
        m_usable = false;
        // The pins already read are dropped as well, so that PinnedFor does not report keys from a
        // store that is out of use.
        m_pins.clear();
        return {KnownPeersLoad::Outcome::Failed, {},
                "已认识好友的身份文件 " + Absolute(m_fileName) + " 已损坏，且无法移到一旁。本次运行不使用加密连接。"};
    }
    std::string problem = "已认识好友的身份文件 " + Absolute(m_fileName) + " 已损坏。原文件已另存为 " + kept.keptName
        + "，其中完好的 " + std::to_string(m_pins.size()) + " 条记录已保留。";
    if (const std::string failure = Save(); !failure.empty())
        problem += "无法写入新文件：" + failure;
    return {KnownPeersLoad::Outcome::Damaged, kept.keptName, problem};
}

// Goes on after a bad line, so one damaged entry does not cost the others.
bool KnownPeers::ReadLines(const std::string &bytes)
{
    bool whole = true;
    std::string_view rest(bytes);
    while (!rest.empty()) {
        const auto end = rest.find('\n');
        // With no final newline, end is npos and the line runs to the end of the text.
        const std::string_view line = rest.substr(0, end);
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
        if (line.empty() || line.front() == '#')
            continue;
        const std::optional<Fingerprint> fingerprint = Fingerprint::FromHex(line.substr(0, 2 * Fingerprint::Size));
        // The length check keeps substr from throwing on a short line. With 64 hex digits, the
        // space is at index 64 and the name starts at 65.
        const std::string_view name =
            line.size() > 2 * Fingerprint::Size ? line.substr(2 * Fingerprint::Size + 1) : std::string_view();
        const bool wellFormed = fingerprint && line.size() > 2 * Fingerprint::Size
            && line[2 * Fingerprint::Size] == ' ' && IsLinkName(name);
        // Names that differ just in ASCII letter case share a key, so emplace refuses the second:
        // the earlier line wins and the file counts as damaged.
        if (!wellFormed || m_pins.size() >= MaxKnownPeers
            || !m_pins.emplace(NameKey(name), Pin{std::string(name), *fingerprint}).second)
            whole = false;
    }
    return whole;
}

std::string KnownPeers::Save() const
{
    std::string bytes(FirstLine);
    for (const auto &[key, pin] : m_pins)
        bytes += pin.fingerprint.Hex() + " " + pin.name + "\n";
    const auto write = [&bytes](int fd) { return WriteAll(fd, bytes); };
    return ReplaceFile(m_fileName, write, [](int) { return std::string(); });
}

KnownPeers::Verdict KnownPeers::Admit(const std::string &name, const Fingerprint &presented)
{
    Verdict verdict;
    // The verdict starts as Unavailable, which is thus also the answer to a name that is no link
    // name.
    if (!m_usable || !IsLinkName(name))
        return verdict;
    const std::string key = NameKey(name);
    if (const auto pin = m_pins.find(key); pin != m_pins.end()) {
        // A different key leaves the pin as it is; the verdict carries the old key so that the
        // caller can show both.
        verdict.pinned = pin->second.fingerprint;
        verdict.kind = pin->second.fingerprint == presented ? Verdict::Kind::Matches : Verdict::Kind::Changed;
        return verdict;
    }
    if (m_pins.size() >= MaxKnownPeers) {
        verdict.kind = Verdict::Kind::Full;
        return verdict;
    }
    m_pins.emplace(key, Pin{name, presented});
    verdict.kind = Verdict::Kind::Pinned;
    // A failed write is reported beside the verdict, which remains Pinned.
    verdict.writeProblem = Save();
    return verdict;
}

std::string KnownPeers::TrustNewKey(const std::string &name, const Fingerprint &presented)
{
    if (!m_usable || !IsLinkName(name))
        return "无法记录新的身份：已认识好友的身份文件不可用。";
    const std::string key = NameKey(name);
    const auto pin = m_pins.find(key);
    // The limit concerns new names alone: a full store can still replace the key of a name it has.
    if (pin == m_pins.end() && m_pins.size() >= MaxKnownPeers)
        return "无法记录新的身份：已认识的好友太多。";
    if (pin != m_pins.end())
        pin->second.fingerprint = presented;
    else
        m_pins.emplace(key, Pin{name, presented});
    return Save();
}

std::optional<Fingerprint> KnownPeers::PinnedFor(const std::string &name) const
{
    const auto pin = m_pins.find(NameKey(name));
    if (pin == m_pins.end())
        return std::nullopt;
    return pin->second.fingerprint;
}
