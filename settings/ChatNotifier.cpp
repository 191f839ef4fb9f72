/*
 * Turns arriving chat lines into one notification that is updated at a limited rate.
 * MessageArrived stores the newest line and the count, then sends through Notify or books one
 * clock callback, which comes back as Due. Notify has ComposeNotification split the line and hands
 * the service plain, unescaped text; BodyForServer fits such a body to what a server renders.
 */
#include "settings/ChatNotifier.h"

#include <array>
#include <string_view>

namespace {

constexpr std::string_view Replacement = "□";

bool IsLineBreakOrTab(char c)
{
    return c == '\t' || c == '\n' || c == '\r';
}

// line with its control characters as Replacement; keepLines: but tab and line breaks.
std::string ShowControls(const std::string &line, bool keepLines)
{
    std::string shown;
    shown.reserve(line.size());
    for (const char c : line) {
        // The cast matters where char is signed: UTF-8 bytes from 0x80 up would be negative and
        // pass for control characters.
        if (static_cast<unsigned char>(c) < 0x20 && !(keepLines && IsLineBreakOrTab(c)))
            shown += Replacement;
        else
            shown += c;
    }
    return shown;
}

// Each character of text replaced as the table says, the others kept.
std::string Replace(const std::string &text, const std::array<std::string_view, 3> &ampLessGreater)
{
    std::string replaced;
    replaced.reserve(text.size());
    for (const char c : text) {
        // One pass over the input, so inserted text is not replaced again: "<" becomes "&lt;",
        // never "&amp;lt;".
        switch (c) {
        case '&':
            replaced += ampLessGreater[0];
            break;
        case '<':
            replaced += ampLessGreater[1];
            break;
        case '>':
            replaced += ampLessGreater[2];
            break;
        default:
            replaced += c;
        }
    }
    return replaced;
}

} // namespace

std::string EscapeMarkup(const std::string &text)
{
    return Replace(text, {"&amp;", "&lt;", "&gt;"});
}

std::string BodyForServer(const std::string &body, BodyMarkup markup)
{
    switch (markup) {
    case BodyMarkup::Rendered:
        return EscapeMarkup(body);
    case BodyMarkup::Plain:
        return body;
    case BodyMarkup::Unknown:
        break;
    }
    return Replace(body, {"＆", "＜", "＞"});
}

NotificationText ComposeNotification(const std::string &line, int more)
{
    static constexpr std::array<std::string_view, 2> SenderEnds{"说：", "道："};
    std::size_t end = std::string::npos;
    for (const std::string_view mark : SenderEnds) {
        const std::size_t at = line.find(mark);
        // The mark that ends first wins, whatever its place in the table. In "A说：B道：x" the marks
        // end at bytes 7 and 14, so the summary is "A说：" and the body "B道：x".
        if (at != std::string::npos && (end == std::string::npos || at + mark.size() < end))
            end = at + mark.size();
    }
    NotificationText text;
    if (end == std::string::npos) {
        text.summary = NoSenderSummary;
        text.body = ShowControls(line, true);
    } else {
        text.summary = ShowControls(line.substr(0, end), false);
        text.body = ShowControls(line.substr(end), true);
    }
    if (more > 0)
        text.body += "\n还有 " + std::to_string(more) + " 条新消息";
    return text;
}

ChatNotifier::ChatNotifier(NotificationService &service, NotifierClock &clock)
    : m_service(service)
    , m_clock(clock)
{
}

void ChatNotifier::MessageArrived(const std::string &line)
{
    m_newest = line;
    ++m_count;
    // The callback already booked will send the line and count just stored.
    if (m_held)
        return;
    const std::chrono::milliseconds since = m_clock.Now() - m_lastSent;
    // Until something was sent, m_lastSent is only its initial 0 and says nothing about a gap.
    if (!m_sentOnce || since >= MinimumGap) {
        Notify();
        return;
    }
    m_held = true;
    // Waits for the rest of the gap: sent at 5000, next line at 5300, callback after 700 ms.
    m_clock.CallAfter(MinimumGap - since);
}

void ChatNotifier::Due()
{
    // A callback arriving after WindowShown finds nothing held and sends nothing.
    if (m_held)
        Notify();
}

void ChatNotifier::WindowShown()
{
    const bool showing = m_count > 0;
    m_clock.Cancel();
    m_held = false;
    m_count = 0;
    m_newest.clear();
    if (showing)
        m_service.Close();
}

void ChatNotifier::Closed()
{
    // A held line is still to be shown, so it begins the new count.
    m_count = m_held ? 1 : 0;
}

void ChatNotifier::Notify()
{
    m_held = false;
    m_sentOnce = true;
    m_lastSent = m_clock.Now();
    // The count includes the newest line: three messages give "还有 2 条新消息".
    const NotificationText text = ComposeNotification(m_newest, m_count - 1);
    m_service.Show(text.summary, text.body);
}
