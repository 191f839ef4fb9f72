#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <iterator>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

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
// when the head names this computer, by its name or by one of its addresses.
TranscriptLine ComposeTranscriptLine(std::string_view text, std::string_view stamp, std::int32_t colour,
                                     unsigned style, std::string_view computerName,
                                     const std::vector<std::string> &ownAddresses = {});

// The head, with ASCII letters lower-cased, contains the computer name
// lower-cased the same way. An empty name or an empty head never matches.
bool HeadNamesComputer(std::string_view head, std::string_view computerName);

// The head holds address as a whole: not as part of a longer number, so
// 10.0.0.1 is not found in 10.0.0.12.
bool HeadNamesAddress(std::string_view head, std::string_view address);

// hh:mm:ss on a 24-hour clock.
std::string FormatTimeStamp(int hour, int minute, int second);

// A stretch of pending log lines, oldest first, end to end; never changed
// once it is full, so a store on another thread can share it.
struct PendingChunk {
    std::string bytes;
    // Where each line ends in bytes.
    std::vector<std::uint32_t> ends;
};

// Part of the log: a chunk without its first lines, which were stored.
struct PendingPart {
    std::shared_ptr<const PendingChunk> chunk;
    std::size_t first = 0;
};

// Lines of the pending log as they were at one moment, taken in time that
// does not grow with the log, to be turned into text away from the window's
// thread.
class PendingLines {
public:
    // As TPendingLog::Text.
    std::string Text() const;
    // The size of Text().
    std::size_t Bytes() const;
    // Hands Text() to take a piece at a time, in order, each piece whole
    // lines, so a large log never has to be held twice; stops when take
    // returns false, and returns false then.
    bool ForEachPiece(const std::function<bool(std::string_view piece)> &take) const;

private:
    friend class TPendingLog;
    // Oldest first.
    std::vector<PendingPart> m_parts;
};

// Told of every line as it enters the pending log.
class PendingLogWitness {
public:
    virtual ~PendingLogWitness() = default;
    virtual void LineAdded(std::string_view lineText, std::string_view stamp) = 0;
};

// Transcript lines not yet stored in the history, newest first: each line
// adds its stamp in parentheses and, after it, its text. A flood can add
// hundreds of thousands before they are stored, so the texts are kept end to
// end in chunks of about ChunkBytes rather than one allocation each.
class TPendingLog {
public:
    // The log's lines, newest first, each a std::string.
    class LineList {
    public:
        class const_iterator {
        public:
            using iterator_category = std::input_iterator_tag;
            using value_type = std::string;
            using difference_type = std::ptrdiff_t;
            using pointer = void;
            using reference = std::string;

            const_iterator(const TPendingLog *log, std::size_t index)
                : m_log(log)
                , m_index(index)
            {
            }
            std::string operator*() const { return m_log->Line(m_index); }
            const_iterator &operator++()
            {
                ++m_index;
                return *this;
            }
            const_iterator operator++(int)
            {
                const_iterator before = *this;
                ++m_index;
                return before;
            }
            friend bool operator==(const const_iterator &, const const_iterator &) = default;

        private:
            const TPendingLog *m_log;
            std::size_t m_index;
        };

        explicit LineList(const TPendingLog &log)
            : m_log(&log)
        {
        }
        std::size_t size() const { return m_log->m_count; }
        bool empty() const { return size() == 0; }
        std::string operator[](std::size_t index) const { return m_log->Line(index); }
        const_iterator begin() const { return {m_log, 0}; }
        const_iterator end() const { return {m_log, size()}; }
        friend bool operator==(const LineList &lines, const std::deque<std::string> &expected)
        {
            return std::equal(lines.begin(), lines.end(), expected.begin(), expected.end());
        }

    private:
        const TPendingLog *m_log;
    };

    // lineText is the text with its appended full-width space, without
    // stamp. Returns the line's number, counted from the first line added.
    std::uint64_t Add(std::string_view lineText, std::string_view stamp);
    // The line of that number gets lineText instead, while it is still in
    // the log (not stored yet); false when it is not. The witness is not
    // told: a change is not a line of its own.
    bool Amend(std::uint64_t line, std::string_view lineText);
    // witness is told of every line added from now on; none: nobody.
    void SetWitness(PendingLogWitness *witness) { m_witness = witness; }
    LineList Lines() const { return LineList(*this); }
    // Every line followed by CR LF; empty for an empty log.
    std::string Text() const;
    // The lines as they are now, sharing the full chunks.
    PendingLines Snapshot() const;
    void Clear();
    // Drops the count oldest lines (the end of the list): those stored, when
    // newer ones came in meanwhile.
    void DropOldest(std::size_t count);

private:
    static constexpr std::size_t ChunkBytes = 64 * 1024;

    // Line index of Lines(), newest first.
    std::string Line(std::size_t index) const;
    // The full chunks and the one being filled, oldest first.
    std::vector<PendingPart> Parts() const;
    void SealOpenChunk();

    std::deque<PendingPart> m_full;
    PendingChunk m_open;
    // Lines of m_open already stored.
    std::size_t m_openFirst = 0;
    std::size_t m_count = 0;
    // Lines ever added, and the lines of the list dropped from its end.
    std::uint64_t m_added = 0;
    std::uint64_t m_dropped = 0;
    PendingLogWitness *m_witness = nullptr;
};
