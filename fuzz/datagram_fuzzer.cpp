// Received datagrams, from any sender with any payload, through decoding,
// classification, the chat-text parse and the receive decisions of the chat
// session, with a fake main window and channel.
//
// Input: one byte of flags (its low four bits; "0" for none), then datagrams
// separated by a line "--". Each datagram is its sender's address on the
// first line and its payload after it. An empty address stands for a failed
// receive, and so does a payload longer than the channel takes.

#include "fuzz/FuzzSupport.h"
#include "messaging/ChatSession.h"
#include "messaging/Protocol.h"
#include "tests/unit/chat_fakes.h"

#include <algorithm>

namespace {

const std::string Me = "PC2";
const std::string Blacklisted = "10.0.0.66";

enum Flag : unsigned {
    Messenger = 1,     // every chat message also pops up
    Hidden = 2,        // the window sits in the tray
    Queued = 4,        // taken in batches from the channel's queue
    NestedEvents = 8,  // boxes let the next datagrams in while they are open
};

std::vector<ReceivedDatagram> ParseDatagrams(std::string_view records)
{
    std::vector<ReceivedDatagram> datagrams;
    for (const std::string_view record : SplitAt(records, "\n--\n")) {
        const auto newline = record.find('\n');
        const std::string_view address = record.substr(0, newline);
        const std::string_view payload =
            newline == std::string_view::npos ? std::string_view() : record.substr(newline + 1);
        ReceivedDatagram datagram;
        if (!address.empty() && payload.size() <= MaxDatagramBytes)
            datagram = {static_cast<int>(payload.size()), std::string(address), 80, std::string(payload)};
        datagrams.push_back(std::move(datagram));
    }
    return datagrams;
}

// What the datagrams must come to, worked out from the protocol's own
// functions.
struct Expected {
    std::size_t lines = 0;
    std::size_t chats = 0;
    std::size_t dropped = 0;
    std::vector<std::string> probeSenders;
    bool anyHandled = false; // one that is no probe got through without an error
    bool blinks = false;
};

Expected Expect(const std::vector<ReceivedDatagram> &datagrams, bool hidden)
{
    Expected expected;
    for (const ReceivedDatagram &datagram : datagrams) {
        if (datagram.NumberBytes == -1 || datagram.FromIP == Blacklisted)
            continue;
        const std::string text = DecodePayload(datagram.bytes);
        Require(IsStrictUtf8(text), "a payload decodes to valid UTF-8");
        if (IsSystemCommand(text)) {
            const std::string word = text.substr(SysCmdPrefix.size());
            if (word == ProbeWord) {
                expected.probeSenders.push_back(datagram.FromIP);
                continue;
            }
            if (PresenceNotice(word)) {
                ++expected.lines;
                expected.blinks = hidden;
            }
            expected.anyHandled = true;
            continue;
        }
        if (ParseChatText(text)) {
            ++expected.lines;
            ++expected.chats;
            expected.anyHandled = true;
            expected.blinks = hidden;
        } else {
            ++expected.dropped;
        }
    }
    return expected;
}

class Receiver {
public:
    Receiver(unsigned flags, std::vector<ReceivedDatagram> datagrams)
        : session(channel, view, Me, [](const std::string &ip) { return ip == Blacklisted; })
        , m_flags(flags)
        , m_datagrams(std::move(datagrams))
    {
        view.messengerMode = flags & Messenger;
        view.showing = !(flags & Hidden);
        if (flags & NestedEvents) {
            view.whileBoxOpen = [this] { RunNestedTurn(); };
            view.whileErrorOpen = [this] { RunNestedTurn(); };
        }
    }

    void ReceiveAll()
    {
        if (m_flags & Queued) {
            for (const ReceivedDatagram &datagram : m_datagrams)
                Arrive(datagram);
            while (!channel.waiting.empty())
                session.ReceiveWaiting();
        } else {
            while (m_next < m_datagrams.size())
                ReportNext();
        }
    }

    FakeChannel channel;
    FakeView view;
    ChatSession session;

private:
    // As the channel sorts a datagram the moment it arrives.
    void Arrive(const ReceivedDatagram &datagram)
    {
        const Arrival arrival = session.SortArrival(datagram);
        const bool accepted = datagram.NumberBytes != -1 && datagram.FromIP != Blacklisted;
        Require(arrival == (!accepted ? Arrival::Drop : IsProbe(datagram) ? Arrival::QueueFirst : Arrival::Queue),
                "probes go first, what comes to nothing is dropped");
        if (arrival == Arrival::Drop)
            return;
        if (arrival == Arrival::QueueFirst) {
            const auto firstOrdinary = std::find_if(channel.waiting.begin(), channel.waiting.end(),
                                                    [&](const ReceivedDatagram &d) { return !IsProbe(d); });
            channel.waiting.insert(firstOrdinary, datagram);
        } else {
            channel.waiting.push_back(datagram);
        }
    }

    static bool IsProbe(const ReceivedDatagram &datagram)
    {
        static const std::string probe = EncodePayload(ProbeText());
        return datagram.bytes == probe;
    }

    void ReportNext()
    {
        const ReceivedDatagram &datagram = m_datagrams[m_next++];
        channel.incoming = datagram.bytes;
        session.NMUDP1DataReceived(datagram.NumberBytes, datagram.FromIP, datagram.Port);
    }

    // What the event loop of an open box does with datagrams waiting.
    void RunNestedTurn()
    {
        if (m_flags & Queued) {
            if (!channel.waiting.empty())
                session.ReceiveWaiting();
        } else if (m_next < m_datagrams.size()) {
            ReportNext();
        }
    }

    unsigned m_flags;
    std::vector<ReceivedDatagram> m_datagrams;
    std::size_t m_next = 0;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size == 0)
        return 0;
    const unsigned flags = data[0] & 0x0F;
    std::vector<ReceivedDatagram> datagrams = ParseDatagrams(AsText(data + 1, size - 1));
    const Expected expected = Expect(datagrams, flags & Hidden);

    Receiver receiver(flags, std::move(datagrams));
    receiver.ReceiveAll();
    const FakeView &view = receiver.view;
    const FakeChannel &channel = receiver.channel;

    Require(view.lines.size() == expected.lines, "one line for each chat message and presence notice");
    for (const FakeView::Line &line : view.lines) {
        Require(IsStrictUtf8(line.text), "transcript lines are valid UTF-8");
        Require(line.style == 0 || (line.colour == NoticeColour && line.style == (StyleBold | StyleUnderline)),
                "only notices are bold and underlined, in red");
    }

    static const std::string answer = EncodePayload(AnswerText(Me));
    std::vector<std::string> answered;
    for (const FakeChannel::Sent &sent : channel.sent) {
        Require(sent.port == ChatPort && sent.payload == answer,
                "only probe answers are sent, to port 80");
        answered.push_back(sent.host);
    }
    std::vector<std::string> probeSenders = expected.probeSenders;
    std::sort(answered.begin(), answered.end());
    std::sort(probeSenders.begin(), probeSenders.end());
    Require(answered == probeSenders, "every probe answered once, to its sender");

    const auto boxes = std::count_if(view.events.begin(), view.events.end(),
                                     [](const std::string &e) { return e.starts_with("box:"); });
    Require(static_cast<std::size_t>(boxes) <= expected.chats, "at most one pop-up per chat message");
    Require(view.errors.empty(), "no box for a datagram that is no message");
    Require(receiver.session.DroppedCount() == expected.dropped, "every datagram that is no message is counted");
    if (!(flags & NestedEvents)) {
        Require(static_cast<std::size_t>(boxes) == (view.messengerMode ? expected.chats : 0),
                "in messenger mode every chat message pops up");
    }
    Require((view.sounds > 0) == expected.anyHandled, "the alert sounds when a datagram other than a probe was handled");
    Require(view.trayEnabled == expected.blinks, "the icon blinks for news while the window is hidden");
    return 0;
}
