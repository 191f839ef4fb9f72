#pragma once

#include "messaging/DatagramChannel.h"
#include "messaging/LinkDelivery.h"
#include "messaging/Presence.h"
#include "messaging/Protocol.h"

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

// Font styles of a transcript line's body, as a set of bits.
enum TextStyleBit : unsigned {
    StyleBold = 1,
    StyleItalic = 2,
    StyleUnderline = 4,
    StyleStrikeOut = 8,
};

inline constexpr std::int32_t NoticeColour = 255; // red

// Messenger pop-ups that may wait for their turn; a message arriving while
// this many wait goes straight to the transcript.
inline constexpr std::size_t MaxWaitingPopUps = 1000;

// Datagrams that are no message of ours (another program's, a scan): each is
// counted, and the count is told at most once a second.
class DroppedDatagrams {
public:
    using Clock = std::chrono::steady_clock;
    // Counts one; true when the count is due to be told.
    bool Count(Clock::time_point now);
    std::size_t Total() const { return m_total; }

private:
    std::size_t m_total = 0;
    std::optional<Clock::time_point> m_lastTold;
};

// One line for the transcript: the text without stamp, the colour value of
// its body and a set of TextStyleBit.
struct TranscriptEntry {
    std::string text;
    std::int32_t colour;
    unsigned style;
    // The time stamp of its arrival; empty for the time it is shown.
    std::string stamp = {};
    // Not 0: the line's ending is told later, through ChatView::AmendLine.
    std::uint64_t tag = 0;
};

// What the chat logic needs of the main window. Implemented by TForm_main,
// and by fakes in tests.
class ChatView {
public:
    virtual ~ChatView() = default;

    virtual std::string InputText() const = 0;
    virtual void SetInputText(const std::string &text) = 0;
    // Lines as the input box shows them: wrapped lines count as several, an
    // empty last line does not count.
    virtual int InputLineCount() const = 0;
    virtual void FocusInput() = 0;

    virtual std::vector<std::string> Friends() const = 0;
    virtual int SelectedFriend() const = 0; // -1 for none
    virtual bool PrivateMode() const = 0;
    virtual bool MessengerMode() const = 0;
    virtual std::int32_t FontColor() const = 0;
    // The main window is visible (not hidden in the notification area).
    virtual bool IsShowing() const = 0;
    virtual void EnableTrayTimer() = 0;
    // A chat message arrived: its line as the transcript shows it, without
    // stamp. The view tells the desktop when the window is not in front.
    virtual void ChatReceived(const std::string &line) = 0;

    virtual void ShowInfo(const std::string &text) = 0;
    virtual void ShowError(const std::string &text) = 0;
    // The plain pop-up of messenger mode; returns when the user closed it.
    virtual void ShowMessengerBox(const std::string &text) = 0;
    virtual void AppendTranscript(const std::string &text, std::int32_t colour, unsigned style) = 0;
    // Several lines in their order; a view may add them in one go.
    virtual void AppendTranscriptLines(const std::vector<TranscriptEntry> &lines)
    {
        for (const TranscriptEntry &line : lines)
            AppendTranscript(line.text, line.colour, line.style);
    }
    // The line added with tag ends in ending from now on, in the transcript
    // and in the lines not yet stored in the history; a line gone from both
    // keeps the form it had.
    virtual void AmendLine(std::uint64_t tag, const std::string &ending) = 0;
    virtual void PlayAlertSound() = 0;
    // The time now, as the transcript stamps its lines.
    virtual std::string TimeStamp() const = 0;
    // Runs action once, after the given time, on the same thread.
    virtual void CallLater(int milliseconds, std::function<void()> action) = 0;
};

// How long a probe waits for an answer before it tells that none came.
inline constexpr int ProbeAnswerWaitMs = 3000;

// Sending and receiving chat texts and presence commands over the channel.
// Boxes open nested event loops in which further datagrams are handled; the
// session keeps that bounded: at most one error box of each kind at a time,
// and messenger pop-ups one after the other in arrival order.
// Received datagrams are handled in batches of bounded work: their lines
// reach the view together, and the alert sound is restarted once per batch.
class ChatSession {
public:
    ChatSession(DatagramChannel &channel, ChatView &view, std::string computerName,
                std::function<bool(const std::string &fromIp)> isBlacklisted);
    // The channel outlives the session: it is let go of here.
    ~ChatSession();

    // Takes the channel's datagrams from now on, until the session ends or
    // stops listening.
    void Listen();
    void StopListening();

    void SendButtonClick();
    void SendToGroup(const std::string &text);
    // The arrival and the departure: to every address of the group at once,
    // to a computer name as soon as its address is known. Nothing waits and
    // no box shows; at the arrival a name that cannot be found is told in the
    // transcript, and in its mark.
    void Announce(const std::string &text, bool tellNotFound);
    // Names an announcement still waits to look up.
    bool AnnouncementPending() const { return m_announcementLookups > 0; }
    // Chat to copies of ours goes over the link from now on, as delivery
    // chooses per member; the others get the datagram as ever. None: every
    // member gets the datagram.
    void SendOverLink(LinkDelivery *delivery) { m_delivery = delivery; }
    // What became of a message sent over the link: its line says so.
    void LinkSettled(MessageId id, const DeliveryMark &mark);
    // The datagram of a message whose link could not be made goes to member,
    // at the address it is known at, without waiting for a look-up.
    void SendFallback(const LinkMessage &message, const std::string &member);
    // A message that came over the link from fromIp, shown as a datagram's
    // message is; kept runs once its line is in the transcript, or its box
    // shows in messenger mode.
    void ReceiveOverLink(const std::string &fromIp, const LinkMessage &message, std::function<void()> kept);
    // Looks a computer name up without waiting; answer gets its IPv4 address
    // in dotted form, or an empty text when the name is not found. Unset:
    // the channel looks names up as it sends.
    std::function<void(const std::string &name, std::function<void(const std::string &address)> answer)> LookUpName;
    // Sends the probe; when no answer came within ProbeAnswerWaitMs, a notice says so.
    void N_testClick();
    // One datagram reported by the channel, handled as a batch of its own.
    void NMUDP1DataReceived(int NumberBytes, const std::string &FromIP, int Port);
    // Takes waiting datagrams from the channel and handles them: as many as
    // fit in one turn of the event loop.
    void ReceiveWaiting();
    // Datagrams that would come to nothing are dropped at once; probes go
    // before the others, so that they are answered as they arrive.
    Arrival SortArrival(const ReceivedDatagram &datagram) const;
    void DealSysCmd(const std::string &text, const std::string &FromIP);
    // Received datagrams that were no valid message, since start.
    std::size_t DroppedCount() const { return m_dropped.Total(); }
    // Feeds the marks of the friend list from what arrives; answers to its
    // quiet probes then change only the marks.
    void WatchPresence(Presence &presence) { m_presence = &presence; }
    // This host's addresses: a probe from one of them while a search runs
    // (its own broadcast) is not answered. Unset: every probe is answered.
    std::function<bool(const std::string &address)> IsOwnAddress;
    // Every answer to a probe, with the name it carries: the search lists them.
    std::function<void(const std::string &FromIP, const std::string &name)> AnswerReceived;

    // The flood check: the trimmed text of the last attempt that got past
    // the line check, and how many attempts in a row had it.
    std::string LastSentText;
    int RepeatCount = 1;

private:
    struct Pending {
        std::string text;
        std::int32_t colour;
        std::string stamp; // when it arrived
        std::function<void()> kept;
    };
    class Batch;

    bool Accepts(int NumberBytes, const std::string &FromIP) const;
    void Handle(const std::string &payload, const std::string &FromIP);
    // A line of a received datagram: it waits for the end of the batch;
    // kept runs once it is in the view.
    void AppendLine(std::string text, std::int32_t colour, unsigned style, std::string stamp = {},
                    std::function<void()> kept = {});
    // Lines of the batch go to the view before a box can show.
    void FlushLines();

    std::vector<std::string> GroupRecipients() const;
    std::vector<std::string> ChatRecipients(const std::vector<std::string> &friends, int selected) const;
    // Sends payload to each recipient in turn; the recipients that could not
    // be reached, in order.
    std::vector<std::string> SendToEach(const std::vector<std::string> &recipients, const std::string &payload);
    void AnnounceToName(const std::string &name, const std::string &payload, bool tellNotFound);
    bool Refuse(const char *message);
    void ReceiveChat(const ChatMessage &message, std::function<void()> kept = {});
    // The own line of a chat message and what its sending showed so far.
    TranscriptEntry OwnLine(std::string line, const std::vector<std::string> &unreached,
                            const std::optional<LinkDelivery::SendPlan> &plan, std::string sentAt);
    void Drop(const std::string &FromIP);
    void ProbeWaitEnded(unsigned probe);
    void ShowMessengerBoxes(Pending message);
    void ShowErrorOnce(bool &open, const std::string &text);
    // The presence a system command tells; true when it is a quiet answer,
    // which shows nothing.
    bool TellPresence(const std::string &word, const std::string &FromIP);

    DatagramChannel &m_channel;
    bool m_listening = false;
    ChatView &m_view;
    std::string m_computerName;
    std::function<bool(const std::string &)> m_isBlacklisted;
    bool m_sending = false;
    int m_announcementLookups = 0;
    std::string m_probePayload;
    int m_batchDepth = 0;
    std::vector<TranscriptEntry> m_batchLines;
    // What runs once the batch's lines are in the view.
    std::vector<std::function<void()>> m_batchKept;
    // How long the view took per line the last time it added many.
    std::chrono::steady_clock::duration m_viewTimePerLine = std::chrono::microseconds(10);
    bool m_alertDue = false;
    std::deque<Pending> m_messengerQueue;
    bool m_messengerBoxOpen = false;
    bool m_receiveErrorOpen = false;
    // Probes sent, and whether an answer came since the last one.
    unsigned m_probesSent = 0;
    bool m_probeAnswered = false;
    DroppedDatagrams m_dropped;
    bool m_commandErrorOpen = false;
    Presence *m_presence = nullptr;
    LinkDelivery *m_delivery = nullptr;
    // The message whose own line is not there yet, and its mark if it came first.
    std::optional<MessageId> m_ownLineDue;
    std::optional<DeliveryMark> m_markBeforeLine;
};
