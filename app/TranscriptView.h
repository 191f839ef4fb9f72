#pragma once

#include "app/TranscriptColours.h"
#include "messaging/ChatSession.h"

#include <QTime>

#include <QTextCursor>

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

class QTextCharFormat;
class QTextEdit;
class TPendingLog;
struct TextRun;

// The transcript Chat_Content: lines with their time stamps in their
// colours and styles, each also put into the pending log. It keeps the
// newest lines only, so that a long run's memory stays bounded.
class TranscriptView final {
public:
    // ownName: this host's name, which marks the lines about the user;
    // clock: the time of the stamps.
    TranscriptView(QTextEdit &content, TPendingLog &pendingLog, std::function<QTime()> clock,
                   const std::string &ownName);

    // Adds the lines in one edit and shows the end; a line without its own
    // stamp gets the time now.
    void Append(const std::vector<TranscriptEntry> &lines);
    std::string TimeStamp() const;
    // The line added with tag (TranscriptEntry::tag) ends in ending, before
    // its stamp, in the view and in the pending log while it is there.
    void Amend(std::uint64_t tag, const std::string &ending);
    // This host's addresses: lines addressed to them are about the user too.
    void SetOwnAddresses(std::vector<std::string> addresses);

private:
    QTextCharFormat RunFormat(const TextRun &run);
    void KeepOpen(std::uint64_t tag, QTextCursor endOfBody, std::uint64_t logLine, std::string logText);
    void DropOldLines();
    void ShowEnd();

    QTextEdit &m_content;
    TPendingLog &m_pendingLog;
    std::function<QTime()> m_clock;
    const std::string &m_ownName;
    std::vector<std::string> m_ownAddresses;
    TranscriptColours m_shownColours;
    // Lines whose ending is still to come: where it goes, and the line's
    // number in the pending log with its text so far.
    struct Open {
        QTextCursor at;
        std::uint64_t logLine;
        std::string logText;
    };
    std::map<std::uint64_t, Open> m_open;
};
