/*
 * Turns an offer into the paths its entries are written to, or into one refusal with the line
 * shown for it. PlanSave checks the folder, runs a Planner over the entries in offer order, then
 * compares the declared total with the free space. The Planner judges each entry and settles its
 * target, and only then picks partials, because a partial below the top level must avoid the
 * targets of later entries too. The sets it fills along the way carry each entry's result to the
 * entries after it. Received names pass through ShownName before they enter a message.
 */
#include "link/transfer/SavePlan.h"

#include "util/Utf8.h"

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <optional>
#include <set>
#include <string_view>
#include <unordered_map>

namespace {

// C0 and C1 controls and DEL, and the bidirectional overrides and isolates
// that make "exe.txt" show as "txt.exe".
bool IsControl(char32_t c)
{
    return c < 0x20 || (c >= 0x7F && c <= 0x9F) || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

// A control character is only noted while the scan runs on, so a name that has one and later turns
// out to be broken UTF-8 is refused as NotUtf8, not as ControlCharacter.
PlanRefusal JudgeName(std::string_view name)
{
    if (name.empty())
        return PlanRefusal::EmptyName;
    if (name == "." || name == "..")
        return PlanRefusal::DotName;
    bool control = false;
    for (std::size_t i = 0; i < name.size();) {
        const std::optional<char32_t> c = NextCodePoint(name, i);
        if (!c)
            return PlanRefusal::NotUtf8;
        control = control || IsControl(*c);
    }
    return control ? PlanRefusal::ControlCharacter : PlanRefusal::None;
}

// Judges the path piece by piece between slashes, and the first bad piece decides. The empty path,
// "a//b" and "a/" all end as EmptyName: for "a/" the piece "a" passes, the slash is cut off and
// the empty rest is judged as a name.
PlanRefusal JudgePath(std::string_view path)
{
    if (path.starts_with('/'))
        return PlanRefusal::AbsolutePath;
    for (;;) {
        const std::size_t slash = path.find('/');
        // With no slash left, substr(0, npos) is the whole rest, so the last name is judged before
        // the loop ends.
        if (const PlanRefusal refusal = JudgeName(path.substr(0, slash)); refusal != PlanRefusal::None)
            return refusal;
        if (slash == std::string_view::npos)
            return PlanRefusal::None;
        path.remove_prefix(slash + 1);
    }
}

PlanRefusal JudgeKind(EntryKind kind)
{
    switch (kind) {
    case EntryKind::SymbolicLink:
        return PlanRefusal::SymbolicLink;
    case EntryKind::Device:
        return PlanRefusal::Device;
    case EntryKind::File:
    case EntryKind::Folder:
        break;
    }
    return PlanRefusal::None;
}

// "a/b/c" gives "a/b" and a top-level "a" gives an empty view. The result points into path, so it
// must not outlive the string behind it.
std::string_view ParentOf(std::string_view path)
{
    const std::size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? std::string_view() : path.substr(0, slash);
}

std::string WhyRefused(PlanRefusal refusal)
{
    switch (refusal) {
    case PlanRefusal::None:
        return {};
    case PlanRefusal::AbsolutePath:
        return "是绝对路径";
    case PlanRefusal::EmptyName:
        return "含有空的名称";
    case PlanRefusal::DotName:
        return "含有“.”或“..”";
    case PlanRefusal::ControlCharacter:
        return "含有控制字符";
    case PlanRefusal::NotUtf8:
        return "不是有效的 UTF-8 文字";
    case PlanRefusal::SymbolicLink:
        return "是符号链接";
    case PlanRefusal::Device:
        return "是设备文件";
    case PlanRefusal::Duplicate:
        return "在清单中重复";
    case PlanRefusal::NoParentFolder:
        return "不在清单所列的文件夹中";
    case PlanRefusal::NameConflict:
        return "找不到可用的名称";
    // These two concern the whole offer and not one entry; PlanSave writes their lines itself.
    case PlanRefusal::FolderUnusable:
    case PlanRefusal::NoSpace:
        break;
    }
    return {};
}

PlanResult Refuse(PlanRefusal refusal, const std::string &path)
{
    return {refusal, "已拒绝对方发来的文件：“" + ShownName(path) + "”" + WhyRefused(refusal), {}};
}

// Any doubt counts as taken. lstat sees a dangling symbolic link as present, and an error other
// than ENOENT, such as a denied search, also rules the name out, so a new name is never chosen
// over something that could not be looked at.
bool Exists(const std::string &path)
{
    struct stat info;
    return lstat(path.c_str(), &info) == 0 || errno != ENOENT;
}

// name with " (n)" before its extension (a file's) or at its end.
std::string Numbered(const std::string &name, bool isFile, int n)
{
    const std::string suffix = " (" + std::to_string(n) + ")";
    // For n = 1, "report.pdf" becomes "report (1).pdf" and "a.tar.gz" becomes "a.tar (1).gz". A
    // leading dot starts no extension, so ".profile" becomes ".profile (1)", and a folder "v1.2"
    // becomes "v1.2 (1)".
    const std::size_t dot = isFile ? name.rfind('.') : std::string::npos;
    if (dot == std::string::npos || dot == 0)
        return name + suffix;
    return name.substr(0, dot) + suffix + name.substr(dot);
}

// The highest number tried, after the plain name. It bounds the lookups on disk for one entry, at
// most two for each candidate.
constexpr int MaxNumber = 9999;
constexpr int MaxPartialNumber = 9;

// The judged entries' places: top-level names made free of what the folder
// and the earlier entries hold, the names below kept.
class Planner {
public:
    // Keeps references to both arguments, so they must outlive the planner.
    Planner(const FileOffer &offer, const std::string &folder) : m_offer(offer), m_folder(folder) {}

    // To be called once: it fills the sets and moves the plan out at the end.
    PlanResult Plan()
    {
        for (const OfferEntry &entry : m_offer.entries) {
            if (const PlanResult refused = Place(entry); refused.refusal != PlanRefusal::None)
                return refused;
        }
        PlanPartials();
        // An empty partial is normal for a folder, but for a file it means that every candidate
        // name was taken.
        for (std::size_t i = 0; i < m_offer.entries.size(); ++i) {
            if (m_plan.partials[i].empty() && m_offer.entries[i].kind == EntryKind::File)
                return Refuse(PlanRefusal::NameConflict, m_offer.entries[i].path);
        }
        m_plan.folder = m_folder;
        return {PlanRefusal::None, {}, std::move(m_plan)};
    }

private:
    // Judges one entry and records its place for those that follow. The path is judged first, so
    // the lookups after it work on relative paths with no empty or dot names. A parent must have
    // come earlier and be a folder: "a" offered as a file and then "a/b" ends as NoParentFolder.
    PlanResult Place(const OfferEntry &entry)
    {
        PlanRefusal refusal = JudgePath(entry.path);
        if (refusal == PlanRefusal::None)
            refusal = JudgeKind(entry.kind);
        if (refusal == PlanRefusal::None && m_targetOf.contains(entry.path))
            refusal = PlanRefusal::Duplicate;
        const std::string_view parent = ParentOf(entry.path);
        if (refusal == PlanRefusal::None && !parent.empty() && !m_folders.contains(std::string(parent)))
            refusal = PlanRefusal::NoParentFolder;
        if (refusal != PlanRefusal::None)
            return Refuse(refusal, entry.path);
        // Below the top level only the parent's part of the path changes. If "pics" was placed as
        // "pics (1)", then "pics/a.jpg" becomes "pics (1)" plus "/a.jpg"; the cut at parent.size()
        // keeps the slash.
        std::string target = parent.empty() ? FreeTopName(entry) : m_targetOf.at(std::string(parent))
                                                                        + entry.path.substr(parent.size());
        if (target.empty())
            return Refuse(PlanRefusal::NameConflict, entry.path);
        if (entry.kind == EntryKind::Folder)
            m_folders.insert(entry.path);
        m_taken.insert(target);
        // Reserving the partial now keeps later top-level entries off it: after "a.txt", an
        // offered "a.txt.part" is placed as "a.txt (1).part". In the reverse order FreeTopName
        // finds the partial taken and gives "a (1).txt".
        if (parent.empty() && entry.kind == EntryKind::File)
            m_taken.insert(target + ".part");
        // The map takes its copy before target is moved into the plan.
        m_targetOf.emplace(entry.path, target);
        m_plan.targets.push_back(std::move(target));
        return {};
    }

    // The first of name, "name (1)" … that neither the folder nor this plan
    // holds, nor (for a file) its partial.
    std::string FreeTopName(const OfferEntry &entry)
    {
        const bool isFile = entry.kind == EntryKind::File;
        // Name and partial must be free under the same number, otherwise both move on to the next
        // one.
        for (int n = 0; n <= MaxNumber; ++n) {
            const std::string name = n == 0 ? entry.path : Numbered(entry.path, isFile, n);
            if (IsFree(name) && (!isFile || IsFree(name + ".part")))
                return name;
        }
        return {};
    }

    bool IsFree(const std::string &name) const { return !m_taken.contains(name) && !Exists(m_folder + "/" + name); }

    // Top-level partials were kept free with their names; below, a partial
    // gives way to the entries of the same folder.
    void PlanPartials()
    {
        // One slot per target, so that an index means the same entry in the offer, the targets and
        // the partials.
        m_plan.partials.resize(m_plan.targets.size());
        for (std::size_t i = 0; i < m_plan.targets.size(); ++i) {
            if (m_offer.entries[i].kind != EntryKind::File)
                continue;
            const std::string &target = m_plan.targets[i];
            for (int n = 0; n <= MaxPartialNumber; ++n) {
                std::string partial = target + (n == 0 ? ".part" : ".~" + std::to_string(n) + ".part");
                // A top-level partial is already in m_taken by its own reservation, so asking
                // there would reject it. Below, "d/a" offered with "d/a.part" gets "d/a.~1.part".
                // The disk is not asked, since everything below hangs under a top-level folder
                // whose name was found free.
                if (ParentOf(target).empty() || !m_taken.contains(partial)) {
                    m_taken.insert(partial);
                    m_plan.partials[i] = std::move(partial);
                    break;
                }
            }
        }
    }

    const FileOffer &m_offer;
    const std::string &m_folder;
    SavePlan m_plan;
    std::set<std::string> m_folders; // offered folders, by their offered path
    std::set<std::string> m_taken;   // planned names and partials, relative to the folder
    // Offered path to planned target; it finds duplicates and gives children their parent's new
    // name.
    std::unordered_map<std::string, std::string> m_targetOf;
};

// The folder, or the nearest one above it that exists; empty when what
// exists there is no folder.
std::string NearestFolder(std::string path)
{
    for (;;) {
        // stat follows links, so a save folder that is itself a link to a folder is accepted.
        struct stat info;
        if (stat(path.c_str(), &info) == 0)
            return S_ISDIR(info.st_mode) ? path : std::string();
        const std::size_t slash = path.find_last_of('/');
        // A relative path with no folder left above it is looked up from the working directory.
        if (slash == std::string::npos)
            return ".";
        path = slash == 0 ? std::string("/") : path.substr(0, slash);
    }
}

} // namespace

std::ostream &operator<<(std::ostream &out, PlanRefusal refusal)
{
    // Indexed by the enumerator's value, so the order must match PlanRefusal and a new refusal
    // needs its name at the same place.
    static constexpr const char *Names[] = {
        "None",      "AbsolutePath", "EmptyName", "DotName",        "ControlCharacter", "NotUtf8",       "SymbolicLink",
        "Device",    "Duplicate",    "NoParentFolder", "NameConflict", "FolderUnusable", "NoSpace"};
    return out << Names[static_cast<int>(refusal)];
}

PlanRefusal JudgeOfferedPath(const std::string &path)
{
    return JudgePath(path);
}

FreeSpace FreeSpaceAt(const std::string &path)
{
    const std::string folder = NearestFolder(path);
    struct statvfs info;
    if (folder.empty() || statvfs(folder.c_str(), &info) != 0)
        return {};
    // f_bavail counts the blocks open to ordinary users, in units of f_frsize. The cast comes
    // before the multiplication so that the product is formed in 64 bits.
    return {true, static_cast<std::uint64_t>(info.f_bavail) * info.f_frsize};
}

PlanResult PlanSave(const FileOffer &offer, const std::string &folder)
{
    const std::string existing = NearestFolder(folder);
    // NearestFolder turns an empty path into ".", so an empty folder is tested for by itself.
    // Making an entry in a folder needs both write and search permission.
    if (folder.empty() || existing.empty() || access(existing.c_str(), W_OK | X_OK) != 0)
        return {PlanRefusal::FolderUnusable, "保存文件的文件夹“" + ShownName(folder) + "”无法写入，请在选项中另选一个", {}};
    PlanResult result = Planner(offer, folder).Plan();
    if (result.refusal != PlanRefusal::None)
        return result;
    const FreeSpace free = FreeSpaceAt(folder);
    // An unknown amount of free space does not refuse the offer, and a total equal to the free
    // space is accepted.
    if (free.known && free.bytes < offer.declaredTotal)
        return {PlanRefusal::NoSpace,
                "磁盘空间不足：接收这些文件需要 " + SizeText(offer.declaredTotal) + "，“" + ShownName(folder) + "”只剩 "
                    + SizeText(free.bytes),
                {}};
    return result;
}

std::string ShownName(const std::string &received)
{
    constexpr std::size_t MaxCharacters = 60;
    std::string shown;
    std::size_t characters = 0;
    std::size_t i = 0;
    // Each pass adds one shown character, whether decoded or replaced by "?", so the limit counts
    // characters and not bytes.
    for (; i < received.size() && characters < MaxCharacters; ++characters) {
        const std::size_t start = i;
        const std::optional<char32_t> c = NextCodePoint(received, i);
        if (!c) {
            ++i;
            shown += '?';
        } else if (IsControl(*c)) {
            shown += '?';
        } else {
            shown.append(received, start, i - start);
        }
    }
    // Only a name with bytes left over gets the ellipsis: 60 letters stay as they are, 61 become
    // 60 and "…".
    if (i < received.size())
        shown += "…";
    return shown;
}

std::string SizeText(std::uint64_t bytes)
{
    static constexpr const char *Units[] = {"KB", "MB", "GB", "TB", "PB"};
    if (bytes < 1000)
        return std::to_string(bytes) + " 字节";
    double value = static_cast<double>(bytes) / 1000;
    int unit = 0;
    // The limit lies just under 1000, so 999960 bytes, or 999.96 KB, move on to "1.00 MB". PB is
    // the last unit, whatever the value.
    while (value >= 999.95 && unit < 4) {
        value /= 1000;
        ++unit;
    }
    char text[32];
    // Keeps about three digits. The limits allow for rounding: 9996 bytes give "10.0 KB" and not
    // "10.00 KB", and 12345678 bytes give "12.3 MB".
    std::snprintf(text, sizeof text, value < 9.995 ? "%.2f %s" : value < 99.95 ? "%.1f %s" : "%.0f %s", value,
                  Units[unit]);
    return text;
}
