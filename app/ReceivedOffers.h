#pragma once

#include "app/TransferParts.h"
#include "app/TransfersWindow.h"
#include "link/transfer/AcceptedOffers.h"
#include "link/transfer/SavePlan.h"
#include "link/transfer/TransferProgress.h"
#include "link/transfer/TransferThread.h"

#include <QObject>
#include <QThreadPool>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

class LinkService;

// The receiving side of transfers: offers that came over the link, judged
// and planned away from the window's thread, and the pulls of those the
// user accepted, each on a thread of its own. An interrupted pull tries
// again by itself.
class ReceivedOffers final : public QObject {
    Q_OBJECT
public:
    struct Setup {
        // Where files go now.
        std::function<std::string()> saveFolder;
        // Whether an offer from peer is accepted unasked.
        std::function<bool(const FilePeer &peer)> autoReceive;
        // The accepted offers not finished yet, for the next start.
        std::string acceptedFile = DefaultAcceptedOffersFile;
        // 另存为...: where the user wants the offer; none when the user gave up.
        std::function<std::optional<SavePlace>(const FileOffer &offer)> askSavePlace;
    };

    ReceivedOffers(LinkService &service, TransfersWindow &view, const TransferKeys &keys, TransferLine line,
                   Setup setup, QObject *parent = nullptr);
    ~ReceivedOffers() override;

    // Goes on with the offers an earlier run accepted and did not finish.
    void Resume();
    void Arrived(const FilePeer &peer, const OfferKey &id, const std::string &bytes);
    void Answered(const FilePeer &peer, FrameType type, const OfferKey &id);
    void Clicked(const OfferKey &id, TransferRow::Button button);
    // Shows how the running pulls go; false when none runs.
    bool Sample();

    // An offer was shown: the window may want the user's eye. line: a new
    // offer's line in the transcript; empty for one resumed.
    std::function<void(const std::string &line)> OfferShown;
    // A pull started.
    std::function<void()> PullStarted;
    // An offer of a single file is whole: its saved path, its line just written.
    std::function<void(const std::string &path)> FileReceived;

private:
    struct Incoming {
        FilePeer peer;
        std::string bytes; // the offer as it came
        FileOffer offer;
        SavePlan plan;
        TransferProgress progress;
        QString state;
        unsigned buttons = TransferRow::Receive | TransferRow::SaveAs | TransferRow::Decline;
        bool accepted = false;
        bool ended = false;
        std::unique_ptr<TransferThread> thread;
    };
    struct Judged {
        OfferParse parse;
        PlanResult plan;
    };

    void Judge(const FilePeer &peer, const OfferKey &id, const std::string &bytes, const Judged &judged);
    void Resumed(const std::vector<AcceptedOffer> &offers, const std::string &problem);
    // Keeps the accepted offers not finished in the file, on a thread of its own, in order.
    void Keep();
    void Accept(const OfferKey &id);
    // Plans the offer into place, away from this thread, and accepts it there.
    void AcceptInto(const OfferKey &id, const SavePlace &place);
    void Pull(const OfferKey &id);
    void Ended(const OfferKey &id, const TransferOutcome &outcome);
    void End(const OfferKey &id, const QString &state, unsigned buttons);
    // Ends a cancelled offer with its partial files removed.
    void EndCancelled(const OfferKey &id, const QString &state);
    void Show(const OfferKey &id);

    LinkService &m_service;
    TransfersWindow &m_view;
    const TransferKeys &m_keys;
    TransferLine m_line;
    Setup m_setup;
    std::map<OfferKey, Incoming> m_offers;
    QThreadPool m_keeper;
};
