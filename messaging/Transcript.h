#pragma once

#include <cstdint>
#include <deque>
#include <ostream>
#include <string>
#include <string_view>

// How a transcript line is cut into its formatted parts, and the pending log
// of lines not yet stored in the history. UTF-8 text throughout.

inline constexpr std::string_view FullWidthSpace = "\u3000";
inline constexpr std::string_view FullWidthColon = "\uFF1A";

inline constexpr int HeadPointSize = 10;
inline constexpr int BodyPointSize = 10;
inline constexpr int StampPointSize = 7;
inline constexpr std::int32_t TranscriptBlack = 0; // plain black, not the box's automatic colour

// Style bits as ChatSession's TextStyleBit: bold 1, italic 2, underline 4,
// strike-out 8.
inline constexpr unsigned TranscriptUnderline = 4;

// One formatted part of a line.
struct TextRun {
    std::string text;
    int pointSize = 0;
    std::int32_t colour = 0;
    unsigned style = 0;

    friend bool operator==(const TextRun &, const TextRun &) = default;
};
std::ostream &operator<<(std::ostream &out, const TextRun &run);

// Who spoke to whom, the message with the appended full-width space, and the
// time stamp.
struct TranscriptLine {
    TextRun head;
    TextRun body;
    TextRun stamp;

    friend bool operator==(const TranscriptLine &, const TranscriptLine &) = default;
};

// The head is the text up to and including its first full-width colon
// (empty without one); the body gets colour and style, or underline alone
// when the head names this computer.
TranscriptLine ComposeTranscriptLine(std::string_view text, std::string_view stamp, std::int32_t colour,
                                     unsigned style, std::string_view computerName);

// The head, with ASCII letters lower-cased, contains the computer name
// lower-cased the same way. An empty name or an empty head never matches.
bool HeadNamesComputer(std::string_view head, std::string_view computerName);

// hh:mm:ss on a 24-hour clock.
std::string FormatTimeStamp(int hour, int minute, int second);

// Transcript lines not yet stored in the history, newest first: each line
// adds its stamp in parentheses and, after it, its text.
class TPendingLog {
public:
    // lineText is the text with its appended full-width space, without stamp.
    void Add(std::string_view lineText, std::string_view stamp);
    const std::deque<std::string> &Lines() const { return m_lines; }
    // Every line followed by CR LF; empty for an empty log.
    std::string Text() const;
    void Clear() { m_lines.clear(); }
    // Drops the count oldest lines (the end of the list): those stored, when
    // newer ones came in meanwhile.
    void DropOldest(std::size_t count);

private:
    std::deque<std::string> m_lines;
};
