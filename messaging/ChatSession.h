#pragma once

#include "messaging/DatagramChannel.h"

#include <cstdint>
#include <deque>
#include <functional>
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

    virtual void ShowInfo(const std::string &text) = 0;
    virtual void ShowError(const std::string &text) = 0;
    // The plain pop-up of messenger mode; returns when the user closed it.
    virtual void ShowMessengerBox(const std::string &text) = 0;
    virtual void AppendTranscript(const std::string &text, std::int32_t colour, unsigned style) = 0;
    virtual void PlayAlertSound() = 0;
};

// Sending and receiving chat texts and presence commands over the channel.
// Boxes open nested event loops in which further datagrams are handled; the
// session keeps that bounded: at most one error box of each kind at a time,
// and messenger pop-ups one after the other in arrival order.
class ChatSession {
public:
    ChatSession(DatagramChannel &channel, ChatView &view, std::string computerName,
                std::function<bool(const std::string &fromIp)> isBlacklisted);

    void SendButtonClick();
    void SendToGroup(const std::string &text);
    void N_testClick();
    void NMUDP1DataReceived(int NumberBytes, const std::string &FromIP, int Port);
    void DealSysCmd(const std::string &text, const std::string &FromIP);

    // The flood check: the trimmed text of the last attempt that got past
    // the line check, and how many attempts in a row had it.
    std::string LastSentText;
    int RepeatCount = 1;

private:
    struct Pending {
        std::string text;
        std::int32_t colour;
    };

    std::vector<std::string> GroupRecipients() const;
    std::vector<std::string> ChatRecipients(const std::vector<std::string> &friends, int selected) const;
    // Sends payload to each recipient in turn; false at the first error.
    bool SendToEach(const std::vector<std::string> &recipients, const std::string &payload);
    bool Refuse(const char *message);
    void ReceiveChat(const std::string &text);
    void ShowMessengerBoxes(Pending message);
    void ShowErrorOnce(bool &open, const std::string &text);

    DatagramChannel &m_channel;
    ChatView &m_view;
    std::string m_computerName;
    std::function<bool(const std::string &)> m_isBlacklisted;
    bool m_sending = false;
    std::deque<Pending> m_messengerQueue;
    bool m_messengerBoxOpen = false;
    bool m_receiveErrorOpen = false;
    bool m_commandErrorOpen = false;
};
