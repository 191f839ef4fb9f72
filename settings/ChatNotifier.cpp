#include "settings/ChatNotifier.h"

#include <array>
#include <string_view>

namespace {

constexpr std::string_view Replacement = "□";

// Markup (XML) cannot carry these, and a D-Bus string ends at NUL.
bool IsUnfitControl(char c)
{
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 && c != '\t' && c != '\n' && c != '\r';
}

} // namespace

std::string EscapeMarkup(const std::string &text)
{
    std::string escaped;
    escaped.reserve(text.size());
    for (const char c : text) {
        switch (c) {
        case '&':
            escaped += "&amp;";
            break;
        case '<':
            escaped += "&lt;";
            break;
        case '>':
            escaped += "&gt;";
            break;
        default:
            if (IsUnfitControl(c))
                escaped += Replacement;
            else
                escaped += c;
        }
    }
    return escaped;
}

NotificationText ComposeNotification(const std::string &line, int more)
{
    static constexpr std::array<std::string_view, 2> SenderEnds{"说：", "道："};
    std::size_t end = std::string::npos;
    for (const std::string_view mark : SenderEnds) {
        const std::size_t at = line.find(mark);
        if (at != std::string::npos && (end == std::string::npos || at + mark.size() < end))
            end = at + mark.size();
    }
    NotificationText text;
    if (end == std::string::npos) {
        text.summary = NoSenderSummary;
        text.body = EscapeMarkup(line);
    } else {
        text.summary = EscapeMarkup(line.substr(0, end));
        text.body = EscapeMarkup(line.substr(end));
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
    if (m_held)
        return;
    const std::chrono::milliseconds since = m_clock.Now() - m_lastSent;
    if (!m_sentOnce || since >= MinimumGap) {
        Notify();
        return;
    }
    m_held = true;
    m_clock.CallAfter(MinimumGap - since);
}

void ChatNotifier::Due()
{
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
    m_count = m_held ? 1 : 0;
}

void ChatNotifier::Notify()
{
    m_held = false;
    m_sentOnce = true;
    m_lastSent = m_clock.Now();
    const NotificationText text = ComposeNotification(m_newest, m_count - 1);
    m_service.Show(text.summary, text.body);
}
