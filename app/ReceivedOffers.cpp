/*
 * Takes an offer from arrival to a finished or abandoned pull, with one entry per offer id in
 * m_offers, which belongs to the owner's thread. Arrived parses and plans off that thread, Judge
 * refuses or shows the row, Accept answers the peer and Pull starts a TransferThread whose outcome
 * comes back to Ended. Slow work gets copies and posts its result back, so each step looks the
 * offer up again and checks its flags. An entry stays in the map after its offer ended, until the
 * destructor, so a late callback still finds its id.
 */
#include "app/ReceivedOffers.h"

#include "link/LinkService.h"
#include "link/transfer/SaveFolder.h"

#include <QDesktopServices>
#include <QThreadPool>
#include <QTimer>
#include <QUrl>

namespace {

// An interrupted pull tries again after this long, for as long as the run lasts.
constexpr int RetryMs = 5000;

QString Q(const std::string &text)
{
    return QString::fromStdString(text);
}

} // namespace

ReceivedOffers::ReceivedOffers(LinkService &service, TransfersWindow &view, const TransferKeys &keys,
                               TransferLine line, Setup setup, QObject *parent)
    : QObject(parent)
    , m_service(service)
    , m_view(view)
    , m_keys(keys)
    , m_line(std::move(line))
    , m_setup(std::move(setup))
{
    // One thread makes the saves run in the order Keep queued them, so the newest list is the one
    // left in the file.
    m_keeper.setMaxThreadCount(1);
}

// The pulls stop with their partial files kept: they go on at the next start.
ReceivedOffers::~ReceivedOffers()
{
    // Every pull is told to stop before clear destroys the first of them.
    for (auto &[id, offer] : m_offers) {
        if (offer.thread)
            offer.thread->Stop();
    }
    m_offers.clear();
    // A save still queued uses this object and holds the latest list, so it has to finish before
    // the members go.
    m_keeper.waitForDone();
}

void ReceivedOffers::Resume()
{
    OffThread(
        this,
        [file = m_setup.acceptedFile] {
            // ReadAcceptedOffers reports trouble through its second argument, so the pair carries
            // both the offers and the problem line to Resumed.
            std::pair<std::vector<AcceptedOffer>, std::string> read;
            read.first = ReadAcceptedOffers(file, read.second);
            return read;
        },
        [this](const auto &read) { Resumed(read.first, read.second); });
}

void ReceivedOffers::Resumed(const std::vector<AcceptedOffer> &offers, const std::string &problem)
{
    if (!problem.empty())
        m_line("***" + problem);
    for (const AcceptedOffer &kept : offers) {
        // The kept bytes are parsed like a fresh offer. One that no longer parses, whose targets
        // do not match its entries one for one (3 entries with 2 targets), or whose id is already
        // in the map is passed over, and the rest go on.
        const OfferParse parse = ParseOffer(kept.offer);
        if (parse.error != OfferError::None || parse.offer.entries.size() != kept.plan.targets.size()
            || m_offers.count(parse.offer.id))
            continue;
        const OfferKey id = parse.offer.id;
        const FilePeer peer{kept.address, kept.peerName, Fingerprint(kept.key), 0, kept.dataPort};
        // Entered as accepted and not ended, so Pull goes straight ahead without a second
        // FileAccept to the peer.
        m_offers.emplace(id, Incoming{peer, kept.offer, parse.offer, kept.plan,
                                      TransferProgress(parse.offer.declaredTotal), QStringLiteral("等待续传"),
                                      TransferRow::Cancel, true, false, nullptr});
        Pull(id);
        if (OfferShown)
            OfferShown({});
    }
}

void ReceivedOffers::Keep()
{
    // The list is copied here, on the owner's thread, so the saving thread does not touch
    // m_offers. It is the full list each time: with one offer waiting, one accepted and one
    // completed, just the accepted one is written, and that is how a finished offer leaves the
    // file.
    std::vector<AcceptedOffer> offers;
    for (const auto &[id, offer] : m_offers) {
        if (offer.accepted && !offer.ended)
            offers.push_back({offer.peer.name, offer.peer.address, offer.peer.dataPort, offer.peer.fingerprint.bytes(),
                              offer.bytes, offer.plan});
    }
    const QPointer<QObject> owner(this);
    m_keeper.start([this, owner, file = m_setup.acceptedFile, offers = std::move(offers)] {
        const std::string problem = WriteAcceptedOffers(file, offers);
        // The saving thread may not call m_line itself; the line is handed to the owner's thread.
        if (!problem.empty())
            OnOwnerThread(owner, [this, problem] { m_line("***" + problem + "，接收到一半的文件下次启动时不会自动续传。"); });
    });
}

void ReceivedOffers::Arrived(const FilePeer &peer, const OfferKey &id, const std::string &bytes)
{
    // A repeated offer is dropped early here. Two copies can both pass while the first is still
    // being planned, so Judge checks again.
    if (m_offers.count(id))
        return;
    OffThread(
        this,
        [bytes, folder = m_setup.saveFolder()] {
            Judged judged{ParseOffer(bytes), {}};
            // Planning needs a parsed offer; after a parse error the plan stays empty and Judge
            // does not look at it.
            if (judged.parse.error == OfferError::None)
                judged.plan = PlanSave(judged.parse.offer, folder);
            return judged;
        },
        [this, peer, id, bytes](const Judged &judged) { Judge(peer, id, bytes, judged); });
}

void ReceivedOffers::Judge(const FilePeer &peer, const OfferKey &id, const std::string &bytes, const Judged &judged)
{
    // The parse error comes first, as there is no plan behind it. An empty refusal means that the
    // offer parsed and has a place to go.
    const std::string refusal =
        judged.parse.error != OfferError::None ? DescribeOfferError(judged.parse.error) : judged.plan.line;
    if (!refusal.empty()) {
        m_line("***" + peer.name + " 发来的文件没有接收：" + refusal);
        m_service.AnswerFile(peer, FrameType::FileDecline, id);
        return;
    }
    if (m_offers.count(id))
        return;
    const FileOffer &offer = judged.parse.offer;
    // The entry must exist before Show and Accept below, since both fetch it with at().
    m_offers.emplace(id, Incoming{peer, bytes, offer, judged.plan.plan, TransferProgress(offer.declaredTotal),
                                  QStringLiteral("等待接收"),
                                  TransferRow::Receive | TransferRow::SaveAs | TransferRow::Decline, false,
                                  false, nullptr});
    const std::string line = peer.name + "想发送" + WhatOf(offer) + SizeOf(offer);
    m_line("***" + line);
    Show(id);
    if (OfferShown)
        OfferShown(line);
    // Asked last, so that an offer accepted unasked has had its transcript line and its row like
    // any other.
    if (m_setup.autoReceive(peer))
        Accept(id);
}

void ReceivedOffers::Answered(const FilePeer &peer, FrameType type, const OfferKey &id)
{
    // Of the answers just a cancel matters on the receiving side, and it counts only with the
    // fingerprint the offer came with: another peer naming the same id changes nothing.
    const auto found = m_offers.find(id);
    if (found == m_offers.end() || found->second.ended || found->second.peer.fingerprint != peer.fingerprint
        || type != FrameType::FileCancel)
        return;
    m_line("***" + peer.name + " 取消了" + WhatOf(found->second.offer) + "的传输");
    EndCancelled(id, QStringLiteral("对方已取消"));
}

void ReceivedOffers::Clicked(const OfferKey &id, TransferRow::Button button)
{
    const auto found = m_offers.find(id);
    if (found == m_offers.end())
        return;
    Incoming &offer = found->second;
    switch (button) {
    case TransferRow::Receive:
        Accept(id);
        return;
    case TransferRow::SaveAs:
        if (offer.accepted || offer.ended || !m_setup.askSavePlace)
            return;
        // When the user gives up the choice there is no place, and the offer goes on waiting with
        // its buttons unchanged.
        if (const std::optional<SavePlace> place = m_setup.askSavePlace(offer.offer))
            AcceptInto(id, *place);
        return;
    case TransferRow::Decline:
        if (offer.accepted || offer.ended)
            return;
        m_service.AnswerFile(offer.peer, FrameType::FileDecline, id);
        End(id, QStringLiteral("已拒绝"), 0);
        return;
    case TransferRow::Cancel:
        if (offer.ended)
            return;
        m_service.AnswerFile(offer.peer, FrameType::FileCancel, id);
        EndCancelled(id, QStringLiteral("已取消"));
        return;
    case TransferRow::OpenFolder:
        QDesktopServices::openUrl(QUrl::fromLocalFile(Q(offer.plan.folder)));
        return;
    }
}

// Serves both the first acceptance and another try after a failure. The thread check keeps a
// second click from starting a second pull of the same files.
void ReceivedOffers::Accept(const OfferKey &id)
{
    Incoming &offer = m_offers.at(id);
    if (offer.ended || offer.thread)
        return;
    // Another try: the peer has its FileAccept and the file lists the offer already, so only the
    // pull starts anew.
    if (offer.accepted) {
        offer.state = QStringLiteral("正在接收");
        offer.buttons = TransferRow::Cancel;
        Pull(id);
        return;
    }
    // Set before Keep, which writes accepted offers only; otherwise this one would be missing at
    // the next start.
    offer.accepted = true;
    offer.state = QStringLiteral("正在接收");
    offer.buttons = TransferRow::Cancel;
    m_service.AnswerFile(offer.peer, FrameType::FileAccept, id);
    Keep();
    Pull(id);
}

void ReceivedOffers::AcceptInto(const OfferKey &id, const SavePlace &place)
{
    OffThread(
        this, [offer = m_offers.at(id).offer, place] { return PlanSaveAs(offer, place); },
        [this, id](const PlanResult &planned) {
            // While the place was planned the offer may have been accepted into the usual folder,
            // cancelled or declined. Its plan must not change under a running pull, so the flags
            // are checked again.
            Incoming &offer = m_offers.at(id);
            if (offer.accepted || offer.ended)
                return;
            if (!planned.line.empty()) {
                m_line("***" + offer.peer.name + " 发来的文件不能保存到所选的位置：" + planned.line);
                return;
            }
            // Kept with the offer: a resume finds the same place.
            offer.plan = planned.plan;
            Accept(id);
        });
}

void ReceivedOffers::Pull(const OfferKey &id)
{
    // The retry timer calls this without knowing what happened meanwhile. An offer cancelled 3
    // seconds after an interruption is found ended when the 5 seconds are over, and nothing
    // starts.
    const auto found = m_offers.find(id);
    if (found == m_offers.end() || found->second.ended || found->second.thread)
        return;
    Incoming &offer = found->second;
    // The session runs on the transfer's thread, so it takes copies of all it needs from the entry
    // and the keys and does not reach into m_offers.
    const auto session = [peer = offer.peer, fileOffer = offer.offer, plan = offer.plan,
                          keys = m_keys](const CancelSignal &cancel, TransferCounters &counters) {
        std::string problem;
        const TransferPaths *paths = DataPathsFromModule(keys.moduleFolder, problem);
        if (!paths)
            return TransferOutcome{TransferOutcome::End::Failed, problem};
        return paths->pull({keys.certificatePem, keys.privateKeyPem.bytes()}, peer.address, peer.dataPort,
                           std::string(DataConnectionMark), peer.fingerprint.bytes(), fileOffer, plan, cancel,
                           counters);
    };
    const QPointer<QObject> owner(this);
    // The thread's last word is posted to the owner's thread, where Ended may change the entry.
    offer.thread = std::make_unique<TransferThread>(session, [this, owner, id](const TransferOutcome &outcome) {
        OnOwnerThread(owner, [this, id, outcome] { Ended(id, outcome); });
    });
    Show(id);
    if (PullStarted)
        PullStarted();
}

void ReceivedOffers::Ended(const OfferKey &id, const TransferOutcome &outcome)
{
    const auto found = m_offers.find(id);
    if (found == m_offers.end())
        return;
    Incoming &offer = found->second;
    // Let go first: Pull and Accept refuse while a thread is set, so a retry could not start
    // otherwise.
    offer.thread.reset();
    // Already closed by a cancel, which set the final state and the row; the outcome has nothing
    // to add.
    if (offer.ended)
        return;
    switch (outcome.end) {
    case TransferOutcome::End::Completed:
        // Sample skips an offer without a thread, so the last stretch is counted here and the row
        // ends at the full declared total.
        offer.progress.Sample(TransferProgress::Clock::now(), offer.offer.declaredTotal, 0);
        m_line(ReceivedLine(offer.peer.name, offer.offer, offer.plan));
        if (FileReceived && SingleFile(offer.offer))
            FileReceived(SavedPath(offer.offer, offer.plan));
        End(id, QStringLiteral("已完成"), TransferRow::OpenFolder);
        return;
    case TransferOutcome::End::Interrupted:
        offer.state = QStringLiteral("已中断，稍后续传");
        if (!outcome.line.empty())
            offer.state += QStringLiteral("：") + Q(outcome.line);
        // The offer stays accepted and keeps its cancel button during the wait. The timer is tied
        // to this object and does not fire after its destruction.
        QTimer::singleShot(RetryMs, this, [this, id] { Pull(id); });
        Show(id);
        return;
    case TransferOutcome::End::CancelledByPeer:
        m_line("***" + offer.peer.name + " 取消了" + WhatOf(offer.offer) + "的传输");
        End(id, QStringLiteral("对方已取消"), 0);
        return;
    case TransferOutcome::End::Cancelled:
        End(id, QStringLiteral("已取消"), TransferRow::OpenFolder);
        return;
    case TransferOutcome::End::Failed:
        // A full disk, a file that did not check: said once; 接收 tries
        // again (as does the next start), 取消 gives up.
        m_line("***" + outcome.line);
        offer.state = Q(outcome.line);
        // The offer is not ended and stays accepted, so it remains among those Keep writes, and 接收
        // reaches the second-try branch of Accept.
        offer.buttons = TransferRow::Receive | TransferRow::Cancel | TransferRow::OpenFolder;
        Show(id);
        return;
    }
}

// A pull still running is cancelled: it removes its partial files as it ends.
void ReceivedOffers::End(const OfferKey &id, const QString &state, unsigned buttons)
{
    Incoming &offer = m_offers.at(id);
    // Set before Keep, so that the list it writes leaves this offer out.
    offer.ended = true;
    offer.state = state;
    offer.buttons = buttons;
    // The thread is only told to cancel and stays in the entry until its outcome reaches Ended.
    // After a completed pull Ended has already let it go.
    if (offer.thread)
        offer.thread->Cancel();
    // An offer that was not accepted was not in the file, so declining it needs no rewrite.
    if (offer.accepted)
        Keep();
    Show(id);
}

void ReceivedOffers::EndCancelled(const OfferKey &id, const QString &state)
{
    // A running transfer removes them as it ends; between two attempts, or
    // after a failed one, none runs.
    const Incoming &offer = m_offers.at(id);
    // An offer not yet accepted has pulled nothing. The removal works on a copy of the plan, away
    // from the owner's thread.
    if (offer.accepted && !offer.thread)
        QThreadPool::globalInstance()->start([plan = offer.plan] { DiscardPartials(plan); });
    End(id, state, 0);
}

bool ReceivedOffers::Sample()
{
    const auto now = TransferProgress::Clock::now();
    bool running = false;
    for (auto &[id, offer] : m_offers) {
        // A cancelled pull that is still winding down does not count as running, and its row keeps
        // the final state.
        if (!offer.thread || offer.ended)
            continue;
        running = true;
        const TransferCounters &counters = offer.thread->Counters();
        offer.progress.Sample(now, counters.bytesDone, counters.bytesMoved);
        Show(id);
    }
    return running;
}

void ReceivedOffers::Show(const OfferKey &id)
{
    const Incoming &offer = m_offers.at(id);
    const TransferProgress &progress = offer.progress;
    // The prefix keeps these rows apart from those of SentOffers, which start with "out:" in the
    // same window.
    m_view.SetRow(RowKey("in:", id), {Q(WhatOf(offer.offer)), Q(SizeText(offer.offer.declaredTotal)),
                                      Q(offer.peer.name), offer.state, progress.Permille(), Q(progress.SpeedText()),
                                      Q(progress.TimeLeftText()), offer.buttons});
}
