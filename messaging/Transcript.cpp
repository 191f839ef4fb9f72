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
    m_lines.emplace_front(lineText);
    m_lines.push_front("(" + std::string(stamp) + ")");
}

std::string TPendingLog::Text() const
{
    std::string text;
    for (const std::string &line : m_lines)
        text.append(line).append("\r\n");
    return text;
}

void TPendingLog::DropOldest(std::size_t count)
{
    m_lines.erase(m_lines.end() - static_cast<std::ptrdiff_t>(std::min(count, m_lines.size())), m_lines.end());
}
