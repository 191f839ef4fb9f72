/*
 * Walks the chosen paths depth-first into an offer, so that a folder's entry comes before what it
 * holds. Add appends one entry and hands a folder to AddFolder, which calls Add for its children.
 * A bad chosen path refuses the whole offer, while a bad child is left out and counted in skipped.
 * Entries and source paths grow in step, one of each per Add, so an index means the same file in
 * both.
 */
#include "link/transfer/OfferBuilder.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <dirent.h>
#include <set>

namespace {

class Builder {
public:
    BuiltOffer Build(const std::vector<std::string> &paths)
    {
        m_built.files.offer.id = NewOfferId();
        for (const std::string &path : paths) {
            // "/a/docs//" becomes "/a/docs" with the name "docs"; a path of slashes alone keeps
            // one slash.
            const std::size_t slash = path.find_last_not_of('/');
            const std::string trimmed = path.substr(0, slash == std::string::npos ? 1 : slash + 1);
            const std::string name = trimmed.substr(trimmed.rfind('/') + 1);
            struct stat info;
            if (stat(trimmed.c_str(), &info) != 0)
                return Refused("找不到“" + ShownName(path) + "”");
            // "/a/x" and "/b/x" would both be offered as "x", so the second is refused.
            if (!m_topNames.insert(name).second)
                return Refused("不能同时发送两个同名的“" + ShownName(name) + "”");
            if (!IsSendableName(name) || (!S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode)))
                return Refused("“" + ShownName(path) + "”无法发送：只能发送普通文件和文件夹，名称须是有效的文字");
            // Read from where a chosen link points: the files are sent without following links.
            char *resolved = realpath(trimmed.c_str(), nullptr);
            const std::string source = resolved ? resolved : trimmed;
            std::free(resolved);
            if (!Add(source, name, info, 1))
                return m_built;
        }
        return m_built;
    }

private:
    static bool IsSendableName(const std::string &name)
    {
        return JudgeOfferedPath(name) == PlanRefusal::None && name.size() <= OfferLimits::MaxNameBytes;
    }

    BuiltOffer Refused(std::string line)
    {
        m_built.refusal = std::move(line);
        m_built.files = {};
        return m_built;
    }

    bool Add(const std::string &source, const std::string &offered, const struct stat &info, std::size_t depth)
    {
        // Refused empties the lists; the false then unwinds every level of the walk before another
        // entry can be added.
        if (m_built.files.offer.entries.size() >= OfferLimits::MaxEntries) {
            Refused("一次最多发送 " + std::to_string(OfferLimits::MaxEntries) + " 个文件和文件夹");
            return false;
        }
        const bool folder = S_ISDIR(info.st_mode);
        const auto size = folder ? 0 : static_cast<std::uint64_t>(info.st_size);
        m_built.files.offer.entries.push_back({folder ? EntryKind::Folder : EntryKind::File, offered, size});
        m_built.files.paths.push_back(folder ? std::string() : source);
        m_built.files.offer.declaredTotal += size;
        return !folder || AddFolder(source, offered, depth);
    }

    bool AddFolder(const std::string &source, const std::string &offered, std::size_t depth)
    {
        std::vector<std::string> names;
        // The names are gathered and the folder closed before the walk goes deeper, so open
        // handles do not pile up with depth.
        if (DIR *folder = opendir(source.c_str())) {
            while (const dirent *entry = readdir(folder)) {
                const std::string name = entry->d_name;
                if (name != "." && name != "..")
                    names.push_back(name);
            }
            closedir(folder);
        }
        std::sort(names.begin(), names.end());
        for (const std::string &name : names) {
            const std::string path = offered + "/" + name;
            struct stat info;
            // lstat does not follow links, so a link is neither file nor folder here and is
            // skipped. depth is this folder's own: at 31 its children are taken at depth 32, at 32
            // they are skipped. A skipped folder counts once, whatever it holds.
            if (lstat((source + "/" + name).c_str(), &info) != 0 || !IsSendableName(name)
                || (!S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode)) || depth >= OfferLimits::MaxDepth
                || path.size() > OfferLimits::MaxPathBytes) {
                ++m_built.skipped;
                continue;
            }
            if (!Add(source + "/" + name, path, info, depth + 1))
                return false;
        }
        return true;
    }

    BuiltOffer m_built;
    std::set<std::string> m_topNames;
};

} // namespace

BuiltOffer BuildOffer(const std::vector<std::string> &paths)
{
    BuiltOffer built = Builder().Build(paths);
    // The entry limit alone does not bound the bytes: 100,000 entries with 100-byte paths take 111
    // bytes each, about 11.1 MB, more than the 8 MiB ParseOffer accepts.
    if (built.refusal.empty() && EncodeOffer(built.files.offer).size() > OfferLimits::MaxPayloadBytes)
        return {"文件清单太长，请分几次发送", {}, 0};
    return built;
}
