#pragma once

#include "app/TransferParts.h"
#include "app/TransfersWindow.h"
#include "link/transfer/AcceptedOffers.h"
#include "link/transfer/OfferBuilder.h"
#include "link/transfer/TransferProgress.h"
#include "link/transfer/TransferThread.h"

#include <QObject>
#include <QThreadPool>

#include <map>
#include <memory>
#include <string>
#include <vector>

class LinkService;

// The sending side of transfers: offers made to members over their
// sessions, and the data connections their receivers open to pull them.
// Accepted offers not finished are kept in keptFile, so that the next run
// serves them again.
class SentOffers final : public QObject {
    Q_OBJECT
public:
    SentOffers(LinkService &service, TransfersWindow &view, const TransferKeys &keys, TransferLine line,
               std::string keptFile = DefaultSentOffersFile, QObject *parent = nullptr);
    ~SentOffers() override;

    // Serves again the accepted offers an earlier run did not finish; data
    // connections that come before they are read wait for them.
    void Restore();

    // Offers the files and folders at paths to each of members; a member
    // not known to be ours gets nothing and a line naming it.
    void Offer(const std::vector<std::string> &members, const std::vector<std::string> &paths);
    // An answer to one of ours; false when it is not.
    bool Answered(const FilePeer &peer, FrameType type, const OfferKey &id);
    // The session an offer was being made on ended before the offer went
    // whole: the offer ends, why names the cause.
    void Lost(const OfferKey &id, const std::string &why);
    // A data connection handed by the link, its mark read.
    void Serve(int descriptor, const std::string &address);
    void Clicked(const OfferKey &id, TransferRow::Button button);
    // Shows how the running connections go; false when none runs.
    bool Sample();

private:
    struct Outgoing {
        std::string member;
        FileOffer offer;
        TransferProgress progress;
        QString state;
        bool ended = false;
        bool accepted = false;
        KeyFingerprint to{};
        std::vector<std::string> paths;
    };
    // One data connection served; its offer is known once the receiver opened it.
    struct Serving {
        std::string address;
        std::mutex mutex;
        std::shared_ptr<const OfferedFiles> files; // held while the connection runs
        std::unique_ptr<TransferThread> thread;
        std::optional<OfferId> Id();
    };

    void Restored(const std::vector<SentOffer> &offers, const std::string &problem);
    // Keeps the accepted offers not finished in the file, on a thread of its own, in order.
    void Keep();
    void Built(const std::vector<std::string> &members, const BuiltOffer &built);
    void OfferTo(const std::string &member, const OfferedFiles &files);
    void Ended(Serving *serving, const TransferOutcome &outcome);
    // The offer ends here: no more pulls are served.
    void Close(const OfferKey &id, const QString &state, bool tellPeer);
    void Show(const OfferKey &id);

    LinkService &m_service;
    TransfersWindow &m_view;
    const TransferKeys &m_keys;
    TransferLine m_line;
    std::unique_ptr<OfferedRegistry> m_registry;
    std::map<OfferKey, Outgoing> m_offers;
    std::vector<std::unique_ptr<Serving>> m_serving;
    std::string m_keptFile;
    bool m_restored = false;
    // Data connections handed over before the kept offers were read.
    std::vector<std::pair<int, std::string>> m_early;
    QThreadPool m_keeper;
};
