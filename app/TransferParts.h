#pragma once

#include "link/FileFrames.h"
#include "link/LinkIdentity.h"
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
