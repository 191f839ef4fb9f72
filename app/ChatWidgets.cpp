/*
 * Adapts the window's parts to the interface the chat logic works with, so that the logic needs no
 * widget types. Each call goes straight to the part that owns the matter, with strings converted
 * where a box needs a QString, and no state is kept here. What this code decides itself is whether
 * the window counts as showing and whether it is in front.
 */
#include "app/ChatWidgets.h"

#include "app/ChatInput.h"
#include "app/ContactsWidgets.h"
#include "app/DesktopGlue.h"
#include "app/TranscriptView.h"
#include "app/Unit_main.h"
#include "controls/MsgDlg.h"

#include <QTimer>

ChatWidgets::ChatWidgets(const TForm_main &window, ChatInput &input, const ContactsWidgets &contacts,
                         TranscriptView &transcript, DesktopGlue &desktop)
    : m_window(window)
    , m_input(input)
    , m_contacts(contacts)
    , m_transcript(transcript)
    , m_desktop(desktop)
{
}

std::string ChatWidgets::InputText() const
{
    return m_input.Text();
}

void ChatWidgets::SetInputText(const std::string &text)
{
    m_input.SetText(text);
}

int ChatWidgets::InputLineCount() const
{
    return m_input.LineCount();
}

void ChatWidgets::FocusInput()
{
    m_input.Focus();
}

std::vector<std::string> ChatWidgets::Friends() const
{
    return m_contacts.FriendEntries();
}

int ChatWidgets::SelectedFriend() const
{
    return m_contacts.SelectedFriendIndex();
}

bool ChatWidgets::PrivateMode() const
{
    return m_window.PrivateMode();
}

bool ChatWidgets::MessengerMode() const
{
    return m_window.MessengerMode();
}

std::int32_t ChatWidgets::FontColor() const
{
    return m_window.FontColor();
}

bool ChatWidgets::IsShowing() const
{
    // Only hidden and minimised count as not showing; a window covered by others still shows.
    return m_window.isVisible() && !m_window.isMinimized();
}

void ChatWidgets::EnableTrayTimer()
{
    m_desktop.AskForAttention();
}

void ChatWidgets::ChatReceived(const std::string &line)
{
    // Stricter than IsShowing: a visible window without the focus is not in front, so its messages
    // may still raise a notification.
    m_desktop.ChatReceived(line, IsShowing() && m_window.isActiveWindow());
}

// The :: picks the free function; the bare name would find this member, which takes no QString.
void ChatWidgets::ShowInfo(const std::string &text)
{
    ::ShowInfo(QString::fromStdString(text));
}

void ChatWidgets::ShowError(const std::string &text)
{
    ::ShowError(QString::fromStdString(text));
}

void ChatWidgets::ShowMessengerBox(const std::string &text)
{
    ShowPlainBox(QStringLiteral("Mirelo Chat"), QString::fromStdString(text));
}

void ChatWidgets::AppendTranscript(const std::string &text, std::int32_t colour, unsigned style)
{
    m_transcript.Append({{text, colour, style}});
}

void ChatWidgets::AppendTranscriptLines(const std::vector<TranscriptEntry> &lines)
{
    m_transcript.Append(lines);
}

void ChatWidgets::AmendLine(std::uint64_t tag, const std::string &ending)
{
    m_transcript.Amend(tag, ending);
}

void ChatWidgets::PlayAlertSound()
{
    m_desktop.PlayAlertSound();
}

std::string ChatWidgets::TimeStamp() const
{
    return m_transcript.TimeStamp();
}

void ChatWidgets::CallLater(int milliseconds, std::function<void()> action)
{
    // The window is the timer's context object: an action still waiting when the window is
    // destroyed never runs.
    QTimer::singleShot(milliseconds, &m_window, std::move(action));
}
