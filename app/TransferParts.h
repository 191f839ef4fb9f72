#pragma once

#include "link/FileFrames.h"
#include "link/LinkIdentity.h"
#include "link/transfer/SavePlan.h"
#include "link/transfer/TransferSession.h"
#include "link/transfer/TransferModule.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QThreadPool>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

// What the transfers' two sides share.

// This copy's identity for the data connections; empty until the link runs.
struct TransferKeys {
    std::string certificatePem;
    SecretBytes privateKeyPem;
    std::string moduleFolder; // where the data path's module lies
};

// The transfers' data path from the module in folder, loaded by the first
// transfer's thread and kept; null, with a line in problem, when it cannot be.
const TransferPaths *DataPathsFromModule(const std::string &folder, std::string &problem);

// A line for the transcript, as the desk writes them.
using TransferLine = std::function<void(const std::string &text)>;

// "文件“a.txt”", "文件夹“照片”", "“a.txt”等 3 项": what an offer holds, names as shown.
std::string WhatOf(const FileOffer &offer);
// "（12.5 MB）"
std::string SizeOf(const FileOffer &offer);
// Where a received offer went: a single top-level file's or folder's saved
// path (its " (1)" included), or the save folder for several entries.
std::string SavedPath(const FileOffer &offer, const SavePlan &plan);
// The transcript's line for a received offer that is whole: what, from whom, and where.
std::string ReceivedLine(const std::string &peer, const FileOffer &offer, const SavePlan &plan);
// The offer's single top-level file, when that is all it holds; else none.
std::optional<std::size_t> SingleFile(const FileOffer &offer);

// Where the user chose to save an offer: a folder, and the name that
// replaces its single top-level entry's (empty: the offered names).
struct SavePlace {
    std::string folder;
    std::string name;
};
// Plans offer into place as PlanSave does, with the same refusals.
PlanResult PlanSaveAs(FileOffer offer, const SavePlace &place);
// The key of an offer's row in the transfers' window: way ("in:" or "out:") and id.
QString RowKey(const char *way, const OfferKey &id);
// The offer id of a row's key, when it is one of way.
std::optional<OfferKey> IdOfRow(const QString &key, const char *way);

// Runs job on the pool, then done with its result on owner's thread, unless owner went.
template <typename Job, typename Done>
void OffThread(QObject *owner, Job job, Done done)
{
    QThreadPool::globalInstance()->start([owner = QPointer<QObject>(owner), job = std::move(job), done = std::move(done)] {
        auto result = job();
        QMetaObject::invokeMethod(
            owner,
            [owner, result = std::move(result), done] {
                if (owner)
                    done(result);
            },
            Qt::QueuedConnection);
    });
}

// Runs done on owner's thread, unless owner went.
template <typename Done>
void OnOwnerThread(const QPointer<QObject> &owner, Done done)
{
    QMetaObject::invokeMethod(
        owner,
        [owner, done = std::move(done)] {
            if (owner)
                done();
        },
        Qt::QueuedConnection);
}

// The offers this copy made, as the transfers' threads look them up: only
// the peer an offer went to gets its files.
class OfferedRegistry {
public:
    void Add(const KeyFingerprint &to, std::shared_ptr<const OfferedFiles> files);
    void Remove(const OfferId &id);
    std::shared_ptr<const OfferedFiles> Find(const OfferId &id, const KeyFingerprint &peer) const;

private:
    mutable std::mutex m_mutex;
    std::map<OfferId, std::pair<KeyFingerprint, std::shared_ptr<const OfferedFiles>>> m_offers;
};
