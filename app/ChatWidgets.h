/*
 * Declares the window's side of the chat: ChatSession.h supplies the ChatView interface, and the
 * class implements it on top of five parts that it borrows. The forward declarations suffice
 * because only references are held.
 */
#pragma once

#include "messaging/ChatSession.h"

class ChatInput;
class ContactsWidgets;
class DesktopGlue;
class TForm_main;
class TranscriptView;

// The chat as the window shows it: the input box, the friend list, the
// main menu's modes, the transcript, the boxes and the desktop's alerts.
class ChatWidgets final : public ChatView {
public:
    // Stores references and takes no ownership, so all five objects must outlive this one.
    ChatWidgets(const TForm_main &window, ChatInput &input, const ContactsWidgets &contacts,
                TranscriptView &transcript, DesktopGlue &desktop);

    std::string InputText() const override;
    void SetInputText(const std::string &text) override;
    int InputLineCount() const override;
    void FocusInput() override;
    std::vector<std::string> Friends() const override;
    // The row in the list that Friends returns, or -1 when no entry is selected.
    int SelectedFriend() const override;
    bool PrivateMode() const override;
    bool MessengerMode() const override;
    std::int32_t FontColor() const override;
    bool IsShowing() const override;
    void EnableTrayTimer() override;
    void ChatReceived(const std::string &line) override;
    void ShowInfo(const std::string &text) override;
    void ShowError(const std::string &text) override;
    void ShowMessengerBox(const std::string &text) override;
    void AppendTranscript(const std::string &text, std::int32_t colour, unsigned style) override;
    void AppendTranscriptLines(const std::vector<TranscriptEntry> &lines) override;
    void AmendLine(std::uint64_t tag, const std::string &ending) override;
    void PlayAlertSound() override;
    std::string TimeStamp() const override;
    // Returns at once; even with 0 milliseconds the action waits for the event loop.
    void CallLater(int milliseconds, std::function<void()> action) override;

private:
    // Const, as the window is only asked for its modes, font colour and state.
    const TForm_main &m_window;
    ChatInput &m_input;
    const ContactsWidgets &m_contacts;
    TranscriptView &m_transcript;
    DesktopGlue &m_desktop;
};
