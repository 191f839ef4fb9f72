#include "history/DayRecordSplice.h"

#include "history/ReadOnlyFile.h"
#include "history/Unit_History.h"
#include "platform/ReplaceFile.h"
#include "platform/XmlDocument.h"
#include "util/Gb18030.h"

#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// How the program writes the history file: its declaration and root, and one
// record per line, indented by two spaces.
constexpr std::string_view Head =
    "<?xml version=\"1.0\" encoding=\"gb2312\" standalone=\"yes\"?>\n<MireloChatHistory>\n";
constexpr std::string_view Tail = "\n</MireloChatHistory>\n";
constexpr std::string_view Indent = "  ";
constexpr std::size_t ChunkSize = std::size_t {1} << 20;
// The pieces a text given whole is cut into.
constexpr std::size_t PieceSize = std::size_t {64} << 10;

// piece as the file carries it: what a day record keeps of it, markup
// characters and CR as references, in GB18030. False for a character
// GB18030 cannot carry, which the document writes as a reference.
bool AppendStoredBytes(std::string_view piece, std::string &bytes)
{
    const std::string kept = XmlSafeText(HistoryText(piece));
    std::string escaped;
    escaped.reserve(kept.size() + kept.size() / 8);
    for (const char c : kept) {
        switch (c) {
        case '<': escaped += "&lt;"; break;
        case '>': escaped += "&gt;"; break;
        case '&': escaped += "&amp;"; break;
        case '\r': escaped += "&#13;"; break;
        default: escaped += c;
        }
    }
    const std::string converted = Utf8ToGb18030(escaped);
    if (Gb18030ToUtf8(converted) != escaped)
        return false;
    bytes += converted;
    return true;
}

// Where the block goes and what goes around it; no start tag of the day's
// record may come before lookUntil.
struct Splice {
    std::size_t at;
    std::string before;
    std::string after;
    std::size_t lookUntil;
};

bool IsNameEnd(char c)
{
    return c == '>' || c == '/' || c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// Finds a start tag of the element key in bytes passed one chunk after the
// other.
class StartTagFinder {
public:
    explicit StartTagFinder(const std::string &key)
        : m_open("<" + key)
    {
    }

    void Look(std::string_view chunk)
    {
        m_window.append(chunk);
        for (std::size_t at = m_window.find(m_open); at != std::string::npos; at = m_window.find(m_open, at + 1)) {
            const std::size_t next = at + m_open.size();
            if (next < m_window.size() && IsNameEnd(m_window[next]))
                m_found = true;
        }
        // A tag cut by the chunk's end is found with the next chunk.
        if (m_window.size() > m_open.size())
            m_window.erase(0, m_window.size() - m_open.size());
    }
    bool Found() const { return m_found; }

private:
    std::string m_open;
    std::string m_window;
    bool m_found = false;
};

// The splice for a file that ends with the record key: right after its start
// tag, when it is the only record key and holds only text.
std::optional<Splice> InFrontOfLastRecord(const ReadOnlyFile &file, const std::string &key)
{
    const std::string startTag = "<" + key + ">";
    const std::size_t endTag = file.Size() - Tail.size() - (key.size() + 3);
    const auto start = BackwardReader(file).LastBefore('<', endTag);
    if (!start || *start < Head.size() || file.Bytes(*start, startTag.size()) != startTag)
        return std::nullopt;
    return Splice {*start + startTag.size(), {}, {}, *start};
}

// Where and how to splice into file; none when the document must do it.
std::optional<Splice> PlanSplice(const ReadOnlyFile &file, const std::string &key)
{
    if (!file.Readable() || file.Size() < Head.size() + Tail.size())
        return std::nullopt;
    const std::string endOfRecord = "</" + key + ">";
    const std::size_t tailSize = Tail.size() + endOfRecord.size();
    const auto head = file.Bytes(0, Head.size());
    const auto tail = file.Bytes(file.Size() - std::min(tailSize, file.Size()), std::min(tailSize, file.Size()));
    if (head != Head || !tail || !tail->ends_with(Tail))
        return std::nullopt;
    if (*tail == endOfRecord + std::string(Tail))
        return InFrontOfLastRecord(file, key);
    if (tail->at(tail->size() - Tail.size() - 1) != '>')
        return std::nullopt;
    const std::size_t beforeTail = file.Size() - Tail.size() + 1;
    return Splice {beforeTail, std::string(Indent) + "<" + key + ">", endOfRecord + "\n", beforeTail};
}

// Copies the bytes of file from begin to end into fd; false when the record
// key starts before lookUntil (foreign is then set) or the copy fails.
bool CopyWithoutStartTag(const ReadOnlyFile &file, std::size_t begin, std::size_t end, std::size_t lookUntil,
                         StartTagFinder &finder, int fd, bool &foreign)
{
    std::string chunk;
    for (std::size_t offset = begin; offset < end; offset += ChunkSize) {
        if (!file.ReadExactly(offset, std::min(ChunkSize, end - offset), chunk))
            return false;
        if (offset < lookUntil)
            finder.Look(std::string_view(chunk).substr(0, lookUntil - offset));
        if (finder.Found()) {
            foreign = true;
            return false;
        }
        if (!WriteAll(fd, chunk))
            return false;
    }
    return true;
}

// Writes text into fd as the file carries it, adding its size to written;
// false when the copy fails or a character cannot be carried (unencodable is
// then set).
bool WriteStoredText(const TextPieces &text, int fd, std::size_t &written, bool &unencodable)
{
    std::string bytes;
    return text([&](std::string_view piece) {
        bytes.clear();
        if (!AppendStoredBytes(piece, bytes)) {
            unencodable = true;
            return false;
        }
        written += bytes.size();
        return WriteAll(fd, bytes);
    });
}

} // namespace

TextPieces PiecesOf(std::string_view text)
{
    return [text](const std::function<bool(std::string_view piece)> &take) {
        for (std::string_view rest = text; !rest.empty();) {
            const std::size_t feed = rest.find('\n', std::min(PieceSize, rest.size()) - 1);
            const std::size_t end = feed == std::string_view::npos ? rest.size() : feed + 1;
            if (!take(rest.substr(0, end)))
                return false;
            rest.remove_prefix(end);
        }
        return true;
    };
}

SpliceOutcome SpliceDayRecord(const std::string &fileName, const std::string &key, const TextPieces &text,
                              std::string &error, const BeforeReplace &beforeReplace)
{
    const ReadOnlyFile file(fileName);
    const auto splice = PlanSplice(file, key);
    if (!splice)
        return SpliceOutcome::NotOwnForm;
    // A second record of the day before the splice (edited by hand) is the
    // document's to handle: it adds to the first one; so is a character
    // GB18030 cannot carry, which the document writes as a reference.
    bool toDocument = false;
    StartTagFinder finder(key);
    std::size_t written = 0;
    const auto write = [&](int fd) {
        return CopyWithoutStartTag(file, 0, splice->at, splice->lookUntil, finder, fd, toDocument)
            && WriteAll(fd, splice->before) && WriteStoredText(text, fd, written, toDocument)
            && WriteAll(fd, splice->after)
            && CopyWithoutStartTag(file, splice->at, file.Size(), splice->lookUntil, finder, fd, toDocument);
    };
    const auto check = [&](int fd) -> std::string {
        const std::size_t expected = file.Size() + splice->before.size() + written + splice->after.size();
        struct stat st {};
        if (fstat(fd, &st) != 0 || static_cast<std::size_t>(st.st_size) != expected)
            return "无法写入 " + fileName + "（复制不完整）";
        return {};
    };
    error = ReplaceFile(fileName, write, check, beforeReplace);
    if (toDocument)
        return SpliceOutcome::NotOwnForm;
    return error.empty() ? SpliceOutcome::Stored : SpliceOutcome::Failed;
}
