/*
 * Cuts a transcript line into head, body and stamp, and keeps the lines not yet stored in a
 * chunked log. Add appends to the open chunk, which is sealed and shared once it is large enough;
 * Snapshot shares the sealed chunks and copies the open one. Storage runs oldest first, while Line
 * and the text functions read backwards to give newest first. TPendingLog takes no lock, so its
 * calls need one thread or outside locking; a snapshot can be read elsewhere.
 */
#include "messaging/Transcript.h"

#include <algorithm>
#include <cstdio>

namespace {

// Bytes of multi-byte UTF-8 characters lie outside A to Z and stay as they are, whatever the
// locale.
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

bool HeadNamesAddress(std::string_view head, std::string_view address)
{
    const auto partOfAddress = [](char c) { return c == '.' || (c >= '0' && c <= '9'); };
    if (address.empty())
        return false;
    for (std::size_t at = head.find(address); at != std::string_view::npos; at = head.find(address, at + 1)) {
        const std::size_t end = at + address.size();
        if ((at == 0 || !partOfAddress(head[at - 1])) && (end == head.size() || !partOfAddress(head[end])))
            return true;
    }
    return false;
}

TranscriptLine ComposeTranscriptLine(std::string_view text, std::string_view stamp, std::int32_t colour,
                                     unsigned style, std::string_view computerName,
                                     const std::vector<std::string> &ownAddresses)
{
    const std::size_t colon = text.find(FullWidthColon);
    // The colon takes several bytes in UTF-8, so its whole size is added. Without a colon the head
    // is empty and the whole text becomes the body.
    const std::size_t headLength = colon == std::string_view::npos ? 0 : colon + FullWidthColon.size();
    const std::string_view head = text.substr(0, headLength);

    TranscriptLine line;
    line.head = {std::string(head), HeadPointSize, TranscriptBlack, 0};
    const bool aboutMe = HeadNamesComputer(head, computerName)
        || std::any_of(ownAddresses.begin(), ownAddresses.end(),
                       [head](const std::string &address) { return HeadNamesAddress(head, address); });
    // Underline replaces the style instead of joining it: a bold line (1) about this computer gets
    // 4, not 5. The colour stays.
    line.body = {std::string(text.substr(headLength)) + std::string(FullWidthSpace), BodyPointSize, colour,
                 aboutMe ? TranscriptUnderline : style};
    line.stamp = {std::string(stamp), StampPointSize, TranscriptBlack, 0};
    return line;
}

std::string FormatTimeStamp(int hour, int minute, int second)
{
    char stamp[16];
    std::snprintf(stamp, sizeof stamp, "%02d:%02d:%02d", hour, minute, second);
    return stamp;
}

namespace {

std::string_view LineOf(const PendingChunk &chunk, std::size_t line)
{
    const std::size_t begin = line == 0 ? 0 : chunk.ends[line - 1];
    return std::string_view(chunk.bytes).substr(begin, chunk.ends[line] - begin);
}

void ReplaceLine(PendingChunk &chunk, std::size_t line, std::string_view text)
{
    const std::size_t begin = line == 0 ? 0 : chunk.ends[line - 1];
    const std::size_t end = chunk.ends[line];
    chunk.bytes.replace(begin, end - begin, text);
    // The replaced line's own end moves too, hence the start at line. With ends 3 and 13, putting
    // 5 bytes in place of the first 3 gives 5 and 15.
    for (std::size_t later = line; later < chunk.ends.size(); ++later)
        chunk.ends[later] = static_cast<std::uint32_t>(chunk.ends[later] - (end - begin) + text.size());
}

} // namespace

std::uint64_t TPendingLog::Add(std::string_view lineText, std::string_view stamp)
{
    // Checked before appending, so a text and its stamp always share a chunk, and a chunk may
    // exceed ChunkBytes by its last entry.
    if (m_open.bytes.size() >= ChunkBytes)
        SealOpenChunk();
    // True for a fresh chunk, which then gets its room in one allocation; the 2 is for the
    // parentheses.
    if (m_open.bytes.capacity() < ChunkBytes)
        m_open.bytes.reserve(ChunkBytes + lineText.size() + stamp.size() + 2);
    m_open.bytes.append(lineText);
    m_open.ends.push_back(static_cast<std::uint32_t>(m_open.bytes.size()));
    m_open.bytes.append("(").append(stamp).append(")");
    m_open.ends.push_back(static_cast<std::uint32_t>(m_open.bytes.size()));
    m_count += 2;
    // The line is already in Lines() here, but m_added has not been raised yet, so Amend would
    // still refuse its number.
    if (m_witness)
        m_witness->LineAdded(lineText, stamp);
    return m_added++;
}

bool TPendingLog::Amend(std::uint64_t line, std::string_view lineText)
{
    // Each line is two of the list: its text, then its stamp.
    if (line >= m_added || 2 * line < m_dropped)
        return false;
    std::size_t index = static_cast<std::size_t>(2 * line - m_dropped);
    for (PendingPart &part : m_full) {
        const std::size_t lines = part.chunk->ends.size() - part.first;
        if (index < lines) {
            // Full chunks are shared with snapshots: the change goes into a copy.
            auto changed = std::make_shared<PendingChunk>(*part.chunk);
            ReplaceLine(*changed, part.first + index, lineText);
            part.chunk = std::move(changed);
            return true;
        }
        index -= lines;
    }
    ReplaceLine(m_open, m_openFirst + index, lineText);
    return true;
}

void TPendingLog::SealOpenChunk()
{
    // The count of dropped lines moves along with the chunk; m_openFirst must then return to 0, or
    // the new chunk's first lines would be hidden.
    m_full.push_back({std::make_shared<const PendingChunk>(std::move(m_open)), m_openFirst});
    m_open = PendingChunk();
    m_openFirst = 0;
}

std::string TPendingLog::Line(std::size_t index) const
{
    const std::size_t openLines = m_open.ends.size() - m_openFirst;
    // Index 0 is the last end in the open chunk, the newest stamp; index 1 is the text it belongs
    // to.
    if (index < openLines)
        return std::string(LineOf(m_open, m_open.ends.size() - 1 - index));
    index -= openLines;
    for (auto part = m_full.rbegin(); part != m_full.rend(); ++part) {
        const std::size_t lines = part->chunk->ends.size() - part->first;
        if (index < lines)
            return std::string(LineOf(*part->chunk, part->chunk->ends.size() - 1 - index));
        index -= lines;
    }
    return {};
}

std::vector<PendingPart> TPendingLog::Parts() const
{
    std::vector<PendingPart> parts(m_full.begin(), m_full.end());
    // Copied because Add and Amend go on changing m_open, while the snapshot must stay as it is.
    if (m_open.ends.size() > m_openFirst)
        parts.push_back({std::make_shared<const PendingChunk>(m_open), m_openFirst});
    return parts;
}

std::string PendingLines::Text() const
{
    std::string text;
    text.reserve(Bytes());
    ForEachPiece([&text](std::string_view piece) {
        text.append(piece);
        return true;
    });
    return text;
}

std::size_t PendingLines::Bytes() const
{
    std::size_t size = 0;
    for (const PendingPart &part : m_parts) {
        const std::size_t begin = part.first == 0 ? 0 : part.chunk->ends[part.first - 1];
        // Only bytes from the first remaining line on count, plus CR LF for each line: "hi" and
        // "(12:00:00)" make 2 + 10 + 4 = 16.
        size += part.chunk->bytes.size() - begin + 2 * (part.chunk->ends.size() - part.first);
    }
    return size;
}

bool PendingLines::ForEachPiece(const std::function<bool(std::string_view piece)> &take) const
{
    std::string piece;
    for (auto part = m_parts.rbegin(); part != m_parts.rend(); ++part) {
        piece.clear();
        // The test comes before the decrement, so the line at first is included and the unsigned
        // index never wraps, even when first is 0.
        for (std::size_t line = part->chunk->ends.size(); line-- > part->first;)
            piece.append(LineOf(*part->chunk, line)).append("\r\n");
        // The buffer is reused for the next part, so take must copy what it wants to keep.
        if (!take(piece))
            return false;
    }
    return true;
}

std::string TPendingLog::Text() const
{
    return Snapshot().Text();
}

PendingLines TPendingLog::Snapshot() const
{
    PendingLines lines;
    lines.m_parts = Parts();
    return lines;
}

void TPendingLog::Clear()
{
    // m_added is left alone and m_dropped catches up with it, so numbers given out earlier stay
    // unique and Amend refuses them.
    m_dropped += m_count;
    m_full.clear();
    m_full.shrink_to_fit();
    m_open = PendingChunk();
    m_openFirst = 0;
    m_count = 0;
}

void TPendingLog::DropOldest(std::size_t count)
{
    if (count >= m_count) {
        Clear();
        return;
    }
    m_count -= count;
    m_dropped += count;
    while (count > 0 && !m_full.empty()) {
        PendingPart &oldest = m_full.front();
        const std::size_t lines = oldest.chunk->ends.size() - oldest.first;
        if (count < lines) {
            // The chunk may be shared with a snapshot, so only the start moves; its bytes are
            // freed once no part holds the chunk.
            oldest.first += count;
            return;
        }
        count -= lines;
        m_full.pop_front();
    }
    // What is left falls in the open chunk: dropping 8 with 6 lines in full chunks skips 2 here.
    // The check against m_count keeps this below its line count.
    m_openFirst += count;
}
