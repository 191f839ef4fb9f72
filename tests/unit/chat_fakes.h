/*
 * Stands in for the network and the main window, so that chat tests run wholly in memory. A test
 * sets the public fields to choose what the fakes answer, drives the session, and then reads the
 * recorded vectors, which keep the order of the calls. The hook functions run inside a call that
 * has not yet returned, which is how a test lets a click or a message arrive while a look-up or a
 * box is still open.
 */
#pragma once

#include "messaging/ChatSession.h"
#include "messaging/DatagramChannel.h"

#include <deque>
#include <functional>
#include <map>
#include <ostream>
#include <set>
#include <string>
#include <utility>
#include <vector>

// A channel that records what is sent and fails for chosen hosts.
class FakeChannel : public DatagramChannel {
public:
    // One datagram that got out. The defaulted comparison lets a test compare whole lists of them
    // at once.
    struct Sent {
        std::string host;
        int port;
        std::string payload;
        bool operator==(const Sent &) const = default;
    };

    int LocalPort() const override { return ChatPort; }

    void SendDatagram(std::string_view payload) override
    {
        // The host is copied before the hook runs, because a nested send may change RemoteHost;
        // the record then still names the host this call began with.
        const std::string host = RemoteHost;
        if (duringSend)
            duringSend(host);
        // Thrown before the push, so sent holds no datagram for a failing host. The hook has run
        // by then for failing hosts as well.
        if (failingHosts.count(host))
            throw ChannelError("Host Lookup Canceled");
        sent.push_back({host, RemotePort, std::string(payload)});
    }

    // Nothing is consumed here: the same bytes come back until a test sets others. Datagrams for
    // batch tests go into waiting instead.
    std::string ReadDatagram() override { return incoming; }

    std::string ReceiveProblem() const override { return receiveProblem; }
    bool RetryReceiving() override
    {
        // Counted even when the port is still taken. The result is also true when there was no
        // problem to begin with.
        ++retries;
        if (portFree)
            receiveProblem.clear();
        return receiveProblem.empty();
    }

    bool TakeDatagram(ReceivedDatagram &datagram) override
    {
        if (waiting.empty())
            return false;
        // Oldest first. When nothing waits, the caller's datagram is left as it was.
        datagram = std::move(waiting.front());
        waiting.pop_front();
        return true;
    }

    std::vector<Sent> sent;
    // Why it cannot receive; a retry clears it once the port is free.
    std::string receiveProblem;
    bool portFree = false;
    int retries = 0;
    std::set<std::string> failingHosts;
    std::string incoming;
    // Received and waiting to be taken.
    std::deque<ReceivedDatagram> waiting;
    // Runs inside SendDatagram, as a lookup's nested event loop would.
    std::function<void(const std::string &host)> duringSend;
};

inline std::ostream &operator<<(std::ostream &os, const FakeChannel::Sent &s)
{
    return os << s.host << ":" << s.port << " " << s.payload;
}

// The main window as the chat logic sees it.
class FakeView : public ChatView {
public:
    struct Line {
        std::string text;
        std::int32_t colour;
        unsigned style;
        bool operator==(const Line &) const = default;
    };

    std::string InputText() const override { return input; }
    void SetInputText(const std::string &text) override { input = text; }
    int InputLineCount() const override
    {
        // An empty box has no lines; otherwise the newlines are counted, except one that is the
        // very last byte. "1\n2\n" therefore gives 2, and so does "1\n2".
        if (input.empty())
            return 0;
        int count = 1;
        for (std::size_t i = 0; i + 1 < input.size(); ++i)
            count += input[i] == '\n';
        return count;
    }
    void FocusInput() override { ++focusCount; }
    std::vector<std::string> Friends() const override { return friends; }
    int SelectedFriend() const override { return selected; }
    bool PrivateMode() const override { return privateMode; }
    bool MessengerMode() const override { return messengerMode; }
    std::int32_t FontColor() const override { return fontColor; }
    bool IsShowing() const override { return showing; }
    void EnableTrayTimer() override { trayEnabled = true; }
    void ChatReceived(const std::string &line) override { received.push_back(line); }
    void ShowInfo(const std::string &text) override
    {
        // Recorded before the hook runs, so the hook can already see the box it is running under.
        infos.push_back(text);
        if (whileInfoOpen)
            whileInfoOpen();
    }
    void ShowError(const std::string &text) override
    {
        errors.push_back(text);
        if (whileErrorOpen)
            whileErrorOpen();
    }
    void ShowMessengerBox(const std::string &text) override
    {
        // Boxes, lines and amendments share the one events list, so a test can check their order
        // against each other. What the hook causes lands between this entry and whatever follows
        // the box.
        events.push_back("box:" + text);
        if (whileBoxOpen)
            whileBoxOpen();
    }
    void AppendTranscript(const std::string &text, std::int32_t colour, unsigned style) override
    {
        lines.push_back({text, colour, style});
        events.push_back("line:" + text);
    }
    void AppendTranscriptLines(const std::vector<TranscriptEntry> &added) override
    {
        appendedTogether.push_back(added.size());
        for (const TranscriptEntry &entry : added) {
            stamps.push_back(entry.stamp);
            // The line is not appended yet, so the present size is the index it is about to get.
            // Tag 0 marks a line whose ending is already complete.
            if (entry.tag != 0)
                tagged[entry.tag] = lines.size();
            AppendTranscript(entry.text, entry.colour, entry.style);
        }
    }
    void AmendLine(std::uint64_t tag, const std::string &ending) override
    {
        // The event is recorded even for an unknown tag. A known tag is forgotten once used, so a
        // second ending for it leaves the line alone.
        events.push_back("amend:" + ending);
        const auto line = tagged.find(tag);
        if (line == tagged.end())
            return;
        lines[line->second].text += ending;
        tagged.erase(line);
    }
    void PlayAlertSound() override { ++sounds; }
    std::string TimeStamp() const override { return now; }
    void CallLater(int milliseconds, std::function<void()> action) override
    {
        later.push_back({milliseconds, std::move(action)});
    }
    // Runs what waits for later, in order.
    void RunLater()
    {
        // The list is emptied before the actions run, so an action that calls CallLater adds to
        // the next round and does not disturb the vector being walked. The delays are not waited
        // for; tests read them from later.
        for (auto waiting = std::exchange(later, {}); auto &[milliseconds, action] : waiting)
            action();
    }

    std::string input;
    int focusCount = 0;
    std::vector<std::string> friends;
    // -1 is no choice at all; 0 is the entry for everyone, which tests put first in friends.
    int selected = -1;
    bool privateMode = false;
    bool messengerMode = false;
    std::int32_t fontColor = 0;
    bool showing = true;
    bool trayEnabled = false;
    std::vector<std::string> received;
    std::vector<std::string> infos;
    std::vector<std::string> errors;
    std::vector<Line> lines;
    // How many lines each call of AppendTranscriptLines added.
    std::vector<std::size_t> appendedTogether;
    std::vector<std::string> events;
    int sounds = 0;
    std::string now = "10:00:00";
    // The arrival stamp of each line added with AppendTranscriptLines.
    std::vector<std::string> stamps;
    // Lines whose ending is to come, by tag: their place in lines.
    std::map<std::uint64_t, std::size_t> tagged;
    std::vector<std::pair<int, std::function<void()>>> later;
    // Run while a box is open, as its nested event loop would.
    std::function<void()> whileBoxOpen;
    std::function<void()> whileErrorOpen;
    std::function<void()> whileInfoOpen;
};

inline std::ostream &operator<<(std::ostream &os, const FakeView::Line &l)
{
    return os << l.text << " colour " << l.colour << " style " << l.style;
}
