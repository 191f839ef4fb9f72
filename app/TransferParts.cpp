/*
 * Holds what both transfer halves need: texts describing an offer, save plans under a chosen name,
 * row keys, the registry of offers made, and the loader of the data path's module. The texts and
 * plans rest on TopLevel, whose indices refer to the offer's entries. The registry takes its mutex
 * in each method, because transfer threads look offers up while others are added or removed.
 */
#include "app/TransferParts.h"

#include "link/transfer/SavePlan.h"

#include <QByteArray>
#include <QDir>
#include <QLibrary>

#include <filesystem>
#include <vector>

namespace {

// An entry is top-level when its path has no slash: a, a/x.txt, b.txt gives 0 and 2. Indices are
// returned because SavedPath uses them on the plan's targets as well.
std::vector<std::size_t> TopLevel(const FileOffer &offer)
{
    std::vector<std::size_t> top;
    for (std::size_t i = 0; i < offer.entries.size(); ++i) {
        if (offer.entries[i].path.find('/') == std::string::npos)
            top.push_back(i);
    }
    return top;
}

} // namespace

std::string WhatOf(const FileOffer &offer)
{
    const std::vector<std::size_t> top = TopLevel(offer);
    if (top.empty())
        return "文件";
    const OfferEntry &first = offer.entries[top.front()];
    const std::string name = "“" + ShownName(first.path) + "”";
    // Counts top-level entries only, so a folder counts as one however many files it holds.
    if (top.size() > 1)
        return name + "等 " + std::to_string(top.size()) + " 项";
    return (first.kind == EntryKind::Folder ? "文件夹" : "文件") + name;
}

PlanResult PlanSaveAs(FileOffer offer, const SavePlace &place)
{
    const std::vector<std::size_t> top = TopLevel(offer);
    if (!place.name.empty() && top.size() == 1) {
        // A copy, because the loop rewrites the very entry it came from, and later entries are
        // still compared with the old name.
        const std::string offered = offer.entries[top.front()].path;
        for (OfferEntry &entry : offer.entries) {
            // The added slash keeps a sibling such as ab/x untouched when a is renamed. With a
            // renamed to b, a/x.txt keeps its rest /x.txt and becomes b/x.txt.
            if (entry.path == offered || entry.path.starts_with(offered + "/"))
                entry.path = place.name + entry.path.substr(offered.size());
        }
    }
    return PlanSave(offer, place.folder);
}

std::string SavedPath(const FileOffer &offer, const SavePlan &plan)
{
    const std::vector<std::size_t> top = TopLevel(offer);
    if (top.size() != 1 || top.front() >= plan.targets.size())
        return plan.folder;
    return (std::filesystem::path(plan.folder) / plan.targets[top.front()]).lexically_normal().string();
}

std::string ReceivedLine(const std::string &peer, const FileOffer &offer, const SavePlan &plan)
{
    // Chooses between "saved as" and "saved in" by the count that SavedPath uses to choose between
    // a path and the folder.
    const bool one = TopLevel(offer).size() == 1;
    return "***已收到 " + peer + " 发送的" + WhatOf(offer) + (one ? "，保存为 " : "，保存在 ") + SavedPath(offer, plan);
}

std::optional<std::size_t> SingleFile(const FileOffer &offer)
{
    // A lone file with a slash in its path, such as a/b.txt, is not top-level and gives none.
    if (offer.entries.size() != 1 || offer.entries.front().kind != EntryKind::File || TopLevel(offer).empty())
        return std::nullopt;
    return 0;
}

std::string SizeOf(const FileOffer &offer)
{
    return "（" + SizeText(offer.declaredTotal) + "）";
}

QString RowKey(const char *way, const OfferKey &id)
{
    return QString::fromLatin1(way) + QString::fromStdString(OfferIdText(id));
}

std::optional<OfferKey> IdOfRow(const QString &key, const char *way)
{
    const QString prefix = QString::fromLatin1(way);
    if (!key.startsWith(prefix))
        return std::nullopt;
    // Undoes RowKey, so the id text must stay hexadecimal: in:0a1b leaves the two bytes 0a and 1b
    // for ParseOfferKey.
    const QByteArray bytes = QByteArray::fromHex(key.mid(prefix.size()).toLatin1());
    return ParseOfferKey(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
}

void OfferedRegistry::Add(const KeyFingerprint &to, std::shared_ptr<const OfferedFiles> files)
{
    const std::lock_guard lock(m_mutex);
    // Copied before files is moved from. files must not be null, and an offer with the same id is
    // replaced.
    const OfferId id = files->offer.id;
    m_offers[id] = {to, std::move(files)};
}

void OfferedRegistry::Remove(const OfferId &id)
{
    const std::lock_guard lock(m_mutex);
    m_offers.erase(id);
}

std::shared_ptr<const OfferedFiles> OfferedRegistry::Find(const OfferId &id, const KeyFingerprint &peer) const
{
    const std::lock_guard lock(m_mutex);
    const auto found = m_offers.find(id);
    // An unknown id and a wrong peer both give null, so the caller cannot tell them apart. The
    // shared pointer keeps the files alive even if Remove runs while a transfer uses them.
    return found != m_offers.end() && found->second.first == peer ? found->second.second : nullptr;
}

namespace {

struct LoadedPaths {
    const TransferPaths *paths = nullptr;
    std::string problem;
};

LoadedPaths LoadDataPaths(const std::string &folder)
{
    // Kept loaded: transfers use it until the program ends.
    QLibrary module(QDir(QString::fromStdString(folder)).filePath(QString::fromLatin1(TransferModuleName)));
    const auto entry = reinterpret_cast<TransferModuleFunction>(module.resolve(TransferModuleEntry));
    if (!entry)
        return {nullptr, "无法载入文件传输模块（" + module.errorString().toStdString() + "），不能传输文件。"};
    return {entry(), {}};
}

} // namespace

const TransferPaths *DataPathsFromModule(const std::string &folder, std::string &problem)
{
    // Initialised once, even when several threads arrive together. Later calls get the first
    // result whatever folder they name, a failure included.
    static const LoadedPaths loaded = LoadDataPaths(folder);
    problem = loaded.problem;
    return loaded.paths;
}
