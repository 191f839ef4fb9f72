#include "app/TransferParts.h"

#include "link/transfer/SavePlan.h"

#include <QByteArray>
#include <QDir>
#include <QLibrary>

#include <vector>

std::string WhatOf(const FileOffer &offer)
{
    std::vector<const OfferEntry *> top;
    for (const OfferEntry &entry : offer.entries) {
        if (entry.path.find('/') == std::string::npos)
            top.push_back(&entry);
    }
    if (top.empty())
        return "文件";
    const std::string name = "“" + ShownName(top.front()->path) + "”";
    if (top.size() > 1)
        return name + "等 " + std::to_string(top.size()) + " 项";
    return (top.front()->kind == EntryKind::Folder ? "文件夹" : "文件") + name;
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
    const QByteArray bytes = QByteArray::fromHex(key.mid(prefix.size()).toLatin1());
    return ParseOfferKey(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
}

void OfferedRegistry::Add(const KeyFingerprint &to, std::shared_ptr<const OfferedFiles> files)
{
    const std::lock_guard lock(m_mutex);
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
    static const LoadedPaths loaded = LoadDataPaths(folder);
    problem = loaded.problem;
    return loaded.paths;
}
