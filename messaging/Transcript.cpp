#include "messaging/Transcript.h"

#include <algorithm>
#include <cstdio>

namespace {

std::string AsciiLower(std::string_view text)
{
    std::string lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
    return lower;
}

} // namespace

std::ostream &operator<<(std::ostream &out, const TextRun &run)
{
    return out << '"' << run.text << "\" " << run.pointSize << "pt colour " << run.colour << " style " << run.style;
}

bool HeadNamesComputer(std::string_view head, std::string_view computerName)
{
    if (head.empty() || computerName.empty())
        return false;
    return AsciiLower(head).find(AsciiLower(computerName)) != std::string::npos;
}

TranscriptLine ComposeTranscriptLine(std::string_view text, std::string_view stamp, std::int32_t colour,
                                     unsigned style, std::string_view computerName)
{
    const std::size_t colon = text.find(FullWidthColon);
    const std::size_t headLength = colon == std::string_view::npos ? 0 : colon + FullWidthColon.size();
    const std::string_view head = text.substr(0, headLength);

    TranscriptLine line;
    line.head = {std::string(head), HeadPointSize, TranscriptBlack, 0};
    line.body = {std::string(text.substr(headLength)) + std::string(FullWidthSpace), BodyPointSize, colour,
                 HeadNamesComputer(head, computerName) ? TranscriptUnderline : style};
    line.stamp = {std::string(stamp), StampPointSize, TranscriptBlack, 0};
    return line;
}

std::string FormatTimeStamp(int hour, int minute, int second)
{
    char stamp[16];
    std::snprintf(stamp, sizeof stamp, "%02d:%02d:%02d", hour, minute, second);
    return stamp;
}

void TPendingLog::Add(std::string_view lineText, std::string_view stamp)
{
    m_bytes.insert(m_bytes.end(), lineText.begin(), lineText.end());
    m_ends.push_back(m_bytes.size());
    m_bytes.push_back('(');
    m_bytes.insert(m_bytes.end(), stamp.begin(), stamp.end());
    m_bytes.push_back(')');
    m_ends.push_back(m_bytes.size());
}

std::string TPendingLog::Line(std::size_t index) const
{
    const std::size_t stored = m_ends.size() - 1 - index;
    const std::size_t begin = stored == 0 ? 0 : m_ends[stored - 1];
    const auto first = m_bytes.begin() + static_cast<std::ptrdiff_t>(begin);
    return {first, first + static_cast<std::ptrdiff_t>(m_ends[stored] - begin)};
}

std::string TPendingLog::Text() const
{
    // Copied a stretch of the store at a time, not a line: a flood's log is
    // taken in one go when it is stored.
    std::string text(m_bytes.size() + 2 * m_ends.size(), '\0');
    char *out = text.data();
    for (std::size_t stored = m_ends.size(); stored-- > 0;) {
        const std::size_t begin = stored == 0 ? 0 : m_ends[stored - 1];
        out = std::copy(m_bytes.begin() + static_cast<std::ptrdiff_t>(begin),
                        m_bytes.begin() + static_cast<std::ptrdiff_t>(m_ends[stored]), out);
        *out++ = '\r';
        *out++ = '\n';
    }
    return text;
}

void TPendingLog::Clear()
{
    m_bytes.clear();
    m_bytes.shrink_to_fit();
    m_ends.clear();
    m_ends.shrink_to_fit();
}

void TPendingLog::DropOldest(std::size_t count)
{
    count = std::min(count, m_ends.size());
    if (count == m_ends.size()) {
        Clear();
        return;
    }
    if (count == 0)
        return;
    const std::size_t cut = m_ends[count - 1];
    m_bytes.erase(m_bytes.begin(), m_bytes.begin() + static_cast<std::ptrdiff_t>(cut));
    m_ends.erase(m_ends.begin(), m_ends.begin() + static_cast<std::ptrdiff_t>(count));
    for (std::size_t &end : m_ends)
        end -= cut;
}
