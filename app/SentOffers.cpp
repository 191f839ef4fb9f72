/*
 * Makes offers to members and serves the data connections their receivers open. Offer builds the
 * file list off the owner's thread, OfferTo sends it and enters it in both m_offers, for the row
 * and state, and m_registry, where the serving threads look up files by id and key. Serve gives
 * each connection a Serving with its own thread, which learns its offer only through that lookup.
 * Outcomes return to Ended on the owner's thread, and Close takes an offer out of service. Restore
 * has to run once, since Serve holds connections back until the kept offers are in.
 */
#include "app/SentOffers.h"

#include "link/LinkService.h"

#include <unistd.h>

#include <algorithm>
#include <utility>

namespace {

// Data connections served at once for one address.
constexpr std::size_t MaxServedPerAddress = 4;
// Data connections held while the kept offers are read.
constexpr std::size_t MaxEarly = 16;

} // namespace

std::optional<OfferId> SentOffers::Serving::Id()
{
    // The lookup in Serve fills files on the connection's thread while Sample, Close and Ended ask
    // from the owner's, hence the lock. Nothing is returned until a receiver has opened an offer
    // that the registry knows.
    const std::lock_guard lock(mutex);
    return files ? std::optional<OfferId>(files->offer.id) : std::nullopt;
}

SentOffers::SentOffers(LinkService &service, TransfersWindow &view, const TransferKeys &keys, TransferLine line,
                       std::string keptFile, QObject *parent)
    : QObject(parent)
    , m_service(service)
    , m_view(view)
    , m_keys(keys)
    , m_line(std::move(line))
    , m_registry(std::make_unique<OfferedRegistry>())
    , m_keptFile(std::move(keptFile))
{
    // One thread keeps the saves in the order they were queued, so an older list cannot overwrite
    // a newer one.
    m_keeper.setMaxThreadCount(1);
}

// The threads go first: they look offers up in the registry. They stop
// without cancelling, so that the receivers keep what they have, and the
// kept offers stay for the next run.
SentOffers::~SentOffers()
{
    for (const auto &serving : m_serving)
        serving->thread->Stop();
    m_serving.clear();
    // These connections were held back and have no thread that would close them.
    for (const auto &[descriptor, address] : m_early)
        ::close(descriptor);
    // A queued save still uses this object, so it must be done before the members go.
    m_keeper.waitForDone();
}

void SentOffers::Restore()
{
    OffThread(
        this,
        [file = m_keptFile] {
            std::pair<std::vector<SentOffer>, std::string> read;
            read.first = ReadSentOffers(file, read.second);
            return read;
        },
        [this](const auto &read) { Restored(read.first, read.second); });
}

void SentOffers::Restored(const std::vector<SentOffer> &offers, const std::string &problem)
{
    if (!problem.empty())
        m_line("***" + problem);
    for (const SentOffer &kept : offers) {
        // An offer that does not parse, has a different number of paths than entries, or is
        // present already is passed over; the others are still restored.
        const OfferParse parse = ParseOffer(kept.offer);
        if (parse.error != OfferError::None || parse.offer.entries.size() != kept.paths.size()
            || m_offers.count(parse.offer.id))
            continue;
        const OfferKey id = parse.offer.id;
        // Entered under the key it was first made to, so the same receiver can open it again by
        // its id.
        m_registry->Add(kept.key, std::make_shared<const OfferedFiles>(OfferedFiles{parse.offer, kept.paths}));
        m_offers.emplace(id, Outgoing{kept.member, parse.offer, TransferProgress(parse.offer.declaredTotal),
                                      QStringLiteral("已中断，等待对方续传"), false, true, kept.key, kept.paths});
        Show(id);
    }
    // Set before the loop, or Serve would put each connection back among the early ones. The
    // exchange empties the list, so the destructor does not close descriptors that Serve has taken
    // over.
    m_restored = true;
    for (const auto &[descriptor, address] : std::exchange(m_early, {}))
        Serve(descriptor, address);
}

void SentOffers::Keep()
{
    // The whole list is copied on the owner's thread and replaces the file's contents. Offers
    // still waiting for an answer are left out, so they do not outlive the run.
    std::vector<SentOffer> offers;
    for (const auto &[id, offer] : m_offers) {
        if (offer.accepted && !offer.ended)
            offers.push_back({offer.member, offer.to, EncodeOffer(offer.offer), offer.paths});
    }
    const QPointer<QObject> owner(this);
    m_keeper.start([this, owner, file = m_keptFile, offers = std::move(offers)] {
        const std::string problem = WriteSentOffers(file, offers);
        if (!problem.empty())
            OnOwnerThread(owner, [this, problem] { m_line("***" + problem + "，对方下次不能续传这些文件。"); });
    });
}

void SentOffers::Offer(const std::vector<std::string> &members, const std::vector<std::string> &paths)
{
    // Members who cannot receive are named and dropped before the files are looked at; if none
    // remains, no offer is built.
    std::vector<std::string> ours;
    for (const std::string &member : members) {
        if (m_service.IsOurs(member))
            ours.push_back(member);
        else
            m_line("***" + member + " 用的不是米雷洛聊天（或无法与它加密连接），不能接收文件，没有发给它。");
    }
    if (ours.empty() || paths.empty())
        return;
    OffThread(this, [paths] { return BuildOffer(paths); },
              [this, ours](const BuiltOffer &built) { Built(ours, built); });
}

void SentOffers::Built(const std::vector<std::string> &members, const BuiltOffer &built)
{
    if (!built.refusal.empty()) {
        m_line("***" + built.refusal);
        return;
    }
    if (built.skipped > 0)
        m_line("***有 " + std::to_string(built.skipped) + " 项（链接、设备文件或无法发送的名称）没有发送。");
    for (const std::string &member : members) {
        // Each member gets a copy under an id of its own. Sent to three members, one selection
        // makes three offers and three rows, and a cancel by one of them leaves the other two
        // alone.
        OfferedFiles files = built.files;
        files.offer.id = NewOfferId();
        OfferTo(member, files);
    }
}

void SentOffers::OfferTo(const std::string &member, const OfferedFiles &files)
{
    const std::string bytes = EncodeOffer(files.offer);
    // Checked on the encoded bytes, before anything is sent, so an offer too large goes out not
    // even in part.
    if (bytes.size() > MaxOfferBytes) {
        m_line("***一次发送的文件太多（" + std::to_string(files.offer.entries.size())
               + " 项），没有发出；请分几次发送。");
        return;
    }
    std::vector<Frame> frames;
    for (std::string &slice : SliceOffer(files.offer.id, bytes))
        frames.push_back({FrameType::FileOffer, std::move(slice)});
    Fingerprint to;
    // No frames at all is treated like a busy link, without calling the service. Otherwise
    // SendFileFrames also fills in to, the key the offer is tied to from here on.
    switch (frames.empty() ? FileSend::Busy : m_service.SendFileFrames(member, std::move(frames), to)) {
    case FileSend::Sent:
        break;
    case FileSend::NotOurs:
    case FileSend::NoFiles:
        m_line("***" + member + " 用的不是能接收文件的米雷洛聊天，没有发给它。");
        return;
    case FileSend::Busy:
        m_line("***现在无法与 " + member + " 加密连接，文件没有发出，请稍后再试。");
        return;
    }
    // Reached only after a successful send. The registry entry lets the receiver's connection find
    // the files, and Answered needs both entries to recognise the reply.
    m_registry->Add(to.bytes(), std::make_shared<const OfferedFiles>(files));
    const OfferKey id = files.offer.id;
    m_offers.emplace(id, Outgoing{member, files.offer, TransferProgress(files.offer.declaredTotal),
                                  QStringLiteral("等待对方接收"), false, false, to.bytes(), files.paths});
    m_line("***向 " + member + " 发送" + WhatOf(files.offer) + SizeOf(files.offer));
    Show(id);
    m_view.ShowRows();
}

bool SentOffers::Answered(const FilePeer &peer, FrameType type, const OfferKey &id)
{
    const auto found = m_offers.find(id);
    // Looking in the registry with the sender's key ties the answer to the one the offer was made
    // to: the right id from a different peer is not ours.
    if (found == m_offers.end() || found->second.ended || !m_registry->Find(id, peer.fingerprint.bytes()))
        return false;
    Outgoing &offer = found->second;
    if (type == FrameType::FileAccept) {
        offer.state = QStringLiteral("对方已接收");
        // Only the first acceptance writes the file; a repeated one, as after a second click, just
        // refreshes the row.
        if (!std::exchange(offer.accepted, true))
            Keep();
        Show(id);
    } else if (type == FrameType::FileDecline) {
        m_line("***" + offer.member + " 拒绝接收" + WhatOf(offer.offer));
        // The peer ended it, so it is not told again.
        Close(id, QStringLiteral("对方已拒绝"), false);
    } else if (type == FrameType::FileCancel) {
        m_line("***" + offer.member + " 取消了" + WhatOf(offer.offer) + "的传输");
        Close(id, QStringLiteral("对方已取消"), false);
    }
    return true;
}

void SentOffers::Lost(const OfferKey &id, const std::string &why)
{
    const auto found = m_offers.find(id);
    // An accepted offer did arrive whole, so the end of its session does not end it; the data
    // comes over separate connections.
    if (found == m_offers.end() || found->second.ended || found->second.accepted)
        return;
    m_line("***" + WhatOf(found->second.offer) + "没有发给 " + found->second.member + "：" + why);
    Close(id, QStringLiteral("未发出"), false);
}

// The descriptor belongs to this object from the call on: each path either closes it, holds it in
// m_early or passes it to a session.
void SentOffers::Serve(int descriptor, const std::string &address)
{
    if (!m_restored) {
        // Up to 16 connections wait for the kept offers; a seventeenth is closed.
        if (m_early.size() < MaxEarly)
            m_early.emplace_back(descriptor, address);
        else
            ::close(descriptor);
        return;
    }
    // Counts the connections of this address that have not reached Ended. With four of them a
    // fifth is closed; other addresses are not affected.
    const auto same = std::count_if(m_serving.begin(), m_serving.end(),
                                    [&](const auto &serving) { return serving->address == address; });
    if (m_keys.certificatePem.empty() || static_cast<std::size_t>(same) >= MaxServedPerAddress) {
        ::close(descriptor);
        return;
    }
    auto serving = std::make_unique<Serving>();
    serving->address = address;
    // Stays valid when the vector grows, since the Serving lives on the heap and only its
    // unique_ptr moves.
    Serving *raw = serving.get();
    OfferedRegistry &registry = *m_registry;
    const auto session = [raw, &registry, descriptor, keys = m_keys](const CancelSignal &cancel,
                                                                     TransferCounters &counters) {
        std::string problem;
        const TransferPaths *paths = DataPathsFromModule(keys.moduleFolder, problem);
        // Without the data paths nothing else will take the descriptor, so the session closes it
        // itself.
        if (!paths) {
            ::close(descriptor);
            return TransferOutcome{TransferOutcome::End::Failed, problem};
        }
        const auto lookup = [raw, &registry](const OfferId &id, const KeyFingerprint &peer) -> const OfferedFiles * {
            // The shared pointer kept in the Serving holds the files alive for the raw pointer
            // returned, even if Close removes the offer from the registry meanwhile. A failed
            // lookup leaves files null, and Id then gives nothing.
            std::shared_ptr<const OfferedFiles> files = registry.Find(id, peer);
            const std::lock_guard lock(raw->mutex);
            raw->files = std::move(files);
            return raw->files.get();
        };
        return paths->serve({keys.certificatePem, keys.privateKeyPem.bytes()}, descriptor, lookup, cancel, counters);
    };
    const QPointer<QObject> owner(this);
    serving->thread = std::make_unique<TransferThread>(session, [this, owner, raw](const TransferOutcome &outcome) {
        OnOwnerThread(owner, [this, raw, outcome] { Ended(raw, outcome); });
    });
    // The connection may end before this line, but its outcome waits for the owner's thread, which
    // is still here, so Ended finds the entry in the list.
    m_serving.push_back(std::move(serving));
}

void SentOffers::Ended(Serving *serving, const TransferOutcome &outcome)
{
    // The pointer is only compared until it is found in the list, so one that is no longer there
    // is not followed.
    const auto found = std::find_if(m_serving.begin(), m_serving.end(), [&](const auto &s) { return s.get() == serving; });
    if (found == m_serving.end())
        return;
    // Read before erase destroys the Serving. A connection that opened no offer has no id and
    // leaves the rows as they are.
    const std::optional<OfferId> id = serving->Id();
    m_serving.erase(found);
    const auto offer = id ? m_offers.find(*id) : m_offers.end();
    if (offer == m_offers.end() || offer->second.ended)
        return;
    Outgoing &sent = offer->second;
    switch (outcome.end) {
    case TransferOutcome::End::Completed:
        // Sample may have missed the last bytes and will not see this connection again, so the
        // progress is brought to the declared total here.
        sent.progress.Sample(TransferProgress::Clock::now(), sent.offer.declaredTotal, 0);
        m_line("***" + sent.member + " 已收到" + WhatOf(sent.offer));
        Close(*id, QStringLiteral("已发送"), false);
        return;
    case TransferOutcome::End::Interrupted:
        // The offer stays in m_offers and in the registry, so the receiver can open a new
        // connection and go on.
        sent.state = QStringLiteral("已中断，等待对方续传");
        Show(*id);
        return;
    case TransferOutcome::End::Cancelled:
    case TransferOutcome::End::CancelledByPeer:
    case TransferOutcome::End::Failed:
        if (!outcome.line.empty())
            m_line("***" + outcome.line);
        // A failure shows its own line as the state, while either kind of cancel shows the same
        // word.
        Close(*id, outcome.end == TransferOutcome::End::Failed ? QString::fromStdString(outcome.line)
                                                               : QStringLiteral("已取消"),
              false);
        return;
    }
}

void SentOffers::Clicked(const OfferKey &id, TransferRow::Button button)
{
    const auto found = m_offers.find(id);
    if (button == TransferRow::Cancel && found != m_offers.end() && !found->second.ended)
        Close(id, QStringLiteral("已取消"), true);
}

// Ends the offer for good, whoever caused it. The flag is set first, so Keep leaves the offer out
// and a later outcome of its connections is ignored by Ended.
void SentOffers::Close(const OfferKey &id, const QString &state, bool tellPeer)
{
    Outgoing &offer = m_offers.at(id);
    offer.ended = true;
    offer.state = state;
    // Removed before the threads are cancelled, so that no new connection can open the offer in
    // between.
    m_registry->Remove(id);
    if (offer.accepted)
        Keep();
    for (const auto &serving : m_serving) {
        // An offer may have more than one connection, so all are compared; those that have not
        // opened an offer yet are left running.
        if (serving->Id() == std::optional<OfferId>(id))
            serving->thread->Cancel();
    }
    if (tellPeer) {
        Fingerprint to;
        // Only a cancel made on this side is sent. The offer is closed whatever the send returns.
        m_service.SendFileFrames(offer.member, {Frame{FrameType::FileCancel, EncodeOfferKey(id)}}, to);
    }
    Show(id);
}

bool SentOffers::Sample()
{
    const auto now = TransferProgress::Clock::now();
    for (const auto &serving : m_serving) {
        const std::optional<OfferId> id = serving->Id();
        const auto found = id ? m_offers.find(*id) : m_offers.end();
        // Connections without a known offer, or whose offer has ended, have no row to refresh.
        if (found == m_offers.end() || found->second.ended)
            continue;
        const TransferCounters &counters = serving->thread->Counters();
        found->second.progress.Sample(now, counters.bytesDone, counters.bytesMoved);
        // Replaces the accepted or interrupted state as soon as a connection carries the offer
        // again.
        found->second.state = QStringLiteral("正在发送");
        Show(*id);
    }
    // Connections that have not opened an offer count too, so sampling goes on until their offer
    // is known or they end.
    return !m_serving.empty();
}

void SentOffers::Show(const OfferKey &id)
{
    const Outgoing &offer = m_offers.at(id);
    const TransferProgress &progress = offer.progress;
    // An ended offer loses its only button; the row itself stays, showing the last state.
    m_view.SetRow(RowKey("out:", id), {QString::fromStdString(WhatOf(offer.offer)),
                                       QString::fromStdString(SizeText(offer.offer.declaredTotal)),
                                       QString::fromStdString(offer.member), offer.state, progress.Permille(),
                                       QString::fromStdString(progress.SpeedText()),
                                       QString::fromStdString(progress.TimeLeftText()),
                                       offer.ended ? 0u : unsigned{TransferRow::Cancel}});
}
