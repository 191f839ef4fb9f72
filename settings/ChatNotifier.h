#pragma once

#include "settings/NotificationService.h"

#include <chrono>
#include <string>

// The clock that paces the notifications, and the one callback it gives.
class NotifierClock {
public:
    virtual ~NotifierClock() = default;
    virtual std::chrono::milliseconds Now() const = 0;
    // Calls back after delay (ChatNotifier::Due), once; replaces a wait
    // already running.
    virtual void CallAfter(std::chrono::milliseconds delay) = 0;
    virtual void Cancel() = 0;
};

// A notification's summary and body for one received line, as plain text.
struct NotificationText {
    std::string summary;
    std::string body;

    friend bool operator==(const NotificationText &, const NotificationText &) = default;
};

// The summary when the line names no sender.
inline const std::string NoSenderSummary = "新消息";

// The sender's part of the line up to and including its first "说：" or
// "道：" as the summary, the rest as the body; "还有 N 条新消息" follows
// when `more` older messages wait too. Control characters become "□": all
// of them in the summary, which is one line; in the body all but tab and
// line breaks. A D-Bus string cannot carry NUL, nor markup the others.
NotificationText ComposeNotification(const std::string &line, int more);

// Whether a notification server renders markup in the body (its capability
// "body-markup"), as far as it has told. Servers show the summary as plain
// text.
enum class BodyMarkup { Unknown, Rendered, Plain };

// & < > as markup entities.
std::string EscapeMarkup(const std::string &text);
// A plain body as it goes to a server: escaped where markup is rendered, as
// it is where not, and while that is unknown with & < > in their full-width
// forms, which read the same either way.
std::string BodyForServer(const std::string &body, BodyMarkup markup);

// News for the desktop: one notification for the chat messages that arrived
// while the window was away, showing the newest and how many more wait, and
// replaced at most once a second however fast they come.
class ChatNotifier {
public:
    static constexpr std::chrono::milliseconds MinimumGap{1000};

    ChatNotifier(NotificationService &service, NotifierClock &clock);

    // A chat line arrived while the window is not in front.
    void MessageArrived(const std::string &line);
    // The clock's callback: the lines held back go out now.
    void Due();
    // The window is back: the notification goes, and the count starts anew.
    void WindowShown();
    // The server closed the notification: the next line starts a new one.
    void Closed();

private:
    void Notify();

    NotificationService &m_service;
    NotifierClock &m_clock;
    std::string m_newest;
    // Messages since the notification first showed, the newest included.
    int m_count = 0;
    bool m_held = false;
    bool m_sentOnce = false;
    std::chrono::milliseconds m_lastSent{0};
};
