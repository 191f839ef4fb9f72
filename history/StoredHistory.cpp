#include "history/StoredHistory.h"

#include "history/ReadOnlyFile.h"
#include "platform/XmlDocument.h"
#include "util/Gb18030.h"

#include <algorithm>
#include <charconv>
#include <functional>
#include <limits>
#include <memory>
#include <optional>

namespace {

// The root's tags. The file's bytes are read as they are when its XML
// declaration names GB2312, GBK or GB18030, whatever else it says and
// whatever whitespace stands between the elements (as this program, older
// copies and other writers lay it out).
constexpr std::string_view RootStart = "<MireloChatHistory>";
constexpr std::string_view RootEnd = "</MireloChatHistory>";
constexpr std::size_t MostPrologBytes = 512;
constexpr std::string_view StoredCr = "&#13;";
constexpr std::size_t ReadChunk = std::size_t {1} << 20;
constexpr std::size_t MostKeyBytes = 256;

// The size of the GB18030 character at bytes[at]; a reference ("&amp;",
// "&#13;") is one character, so that a search never finds part of one.
std::size_t CharSize(std::string_view bytes, std::size_t at)
{
    const auto c = static_cast<unsigned char>(bytes[at]);
    if (c == '&') {
        const std::size_t semicolon = bytes.substr(at, 12).find(';');
        return semicolon == std::string_view::npos ? 1 : semicolon + 1;
    }
    if (c < 0x80)
        return 1;
    if (at + 1 < bytes.size() && bytes[at + 1] >= '0' && bytes[at + 1] <= '9')
        return 4;
    return 2;
}

// ASCII letters lower-cased; the bytes of longer characters as they are.
void Fold(std::string_view bytes, std::string &folded)
{
    folded.resize(bytes.size());
    for (std::size_t at = 0; at < bytes.size();) {
        const std::size_t size = CharSize(bytes, at);
        if (size == 1) {
            const char c = bytes[at];
            folded[at] = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
        } else {
            for (std::size_t i = at; i < std::min(at + size, bytes.size()); ++i)
                folded[i] = bytes[i];
        }
        at += size;
    }
}

bool HasAsciiLetter(std::string_view bytes)
{
    for (std::size_t at = 0; at < bytes.size(); at += CharSize(bytes, at)) {
        const char c = bytes[at];
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'))
            return true;
    }
    return false;
}

// Whether a character starts at to, walking from from, where one starts.
bool StartsCharacter(std::string_view bytes, std::size_t from, std::size_t to)
{
    while (from < to)
        from += CharSize(bytes, from);
    return from == to;
}

std::string Escaped(std::string_view text)
{
    std::string out;
    for (const char c : text) {
        switch (c) {
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '&': out += "&amp;"; break;
        case '\r': out += StoredCr; break;
        default: out += c;
        }
    }
    return out;
}

void AppendUtf8(unsigned code, std::string &out)
{
    if (code > 0x10FFFF)
        return;
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code >> 18));
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

// Stored text back as UTF-8 text, as an XML reader gives it, added to out.
void AppendUnstored(std::string_view bytes, std::string &out)
{
    const std::string text = Gb18030ToUtf8(bytes);
    for (std::size_t at = 0; at < text.size(); ++at) {
        if (text[at] != '&') {
            // Plain text up to the next reference or CR, at once.
            const std::size_t end = std::min(text.find_first_of("&\r", at), text.size());
            out.append(text, at, end - at);
            if (end < text.size() && text[end] == '\r') {
                // As an XML reader reads a bare CR: a line break.
                if (end + 1 == text.size() || text[end + 1] != '\n')
                    out += '\n';
                at = end;
            } else {
                at = end - 1;
            }
            continue;
        }
        const std::size_t semicolon = text.find(';', at);
        if (semicolon == std::string::npos || semicolon - at > 10) {
            out += '&';
            continue;
        }
        const std::string_view name = std::string_view(text).substr(at + 1, semicolon - at - 1);
        if (name == "lt")
            out += '<';
        else if (name == "gt")
            out += '>';
        else if (name == "amp")
            out += '&';
        else if (name == "quot")
            out += '"';
        else if (name == "apos")
            out += '\'';
        else if (name.starts_with('#')) {
            const bool hex = name.size() > 1 && (name[1] == 'x' || name[1] == 'X');
            unsigned code = 0;
            const std::string_view digits = name.substr(hex ? 2 : 1);
            std::from_chars(digits.data(), digits.data() + digits.size(), code, hex ? 16 : 10);
            if (code != 0)
                AppendUtf8(code, out);
        } else {
            out.append(text, at, semicolon - at + 1);
        }
        at = semicolon;
    }
}

// Stored lines back as UTF-8 text, with LF line breaks.
std::string UnstoredLines(std::string_view bytes)
{
    std::string text;
    text.reserve(bytes.size() + bytes.size() / 2);
    AppendUnstored(bytes, text);
    std::string out;
    out.reserve(text.size());
    for (std::size_t at = 0; at < text.size(); ++at) {
        if (text[at] != '\r')
            out += text[at];
        else if (at + 1 == text.size() || text[at + 1] != '\n')
            out += '\n';
    }
    return out;
}

// "(09:05:07)" alone on the line that starts at at.
bool IsTimeLine(std::string_view bytes, std::size_t at)
{
    if (at + 10 > bytes.size() || bytes[at] != '(' || bytes[at + 3] != ':' || bytes[at + 6] != ':'
        || bytes[at + 9] != ')')
        return false;
    for (const std::size_t digit : {1, 2, 4, 5, 7, 8}) {
        if (bytes[at + digit] < '0' || bytes[at + digit] > '9')
            return false;
    }
    const std::string_view rest = bytes.substr(at + 10);
    return rest.empty() || rest.front() == '\n' || rest.front() == '\r' || rest.starts_with(StoredCr);
}

std::size_t LineStart(std::string_view bytes, std::size_t at)
{
    const std::size_t feed = at == 0 ? std::string_view::npos : bytes.rfind('\n', at - 1);
    return feed == std::string_view::npos ? 0 : feed + 1;
}

std::size_t NextLine(std::string_view bytes, std::size_t at)
{
    const std::size_t feed = bytes.find('\n', at);
    return feed == std::string_view::npos ? bytes.size() : feed + 1;
}

bool IsSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// The encoding an XML declaration names, lower-cased; empty when none.
std::string DeclaredEncoding(std::string_view declaration)
{
    const std::size_t name = declaration.find("encoding");
    if (name == std::string_view::npos)
        return {};
    std::size_t at = name + 8;
    while (at < declaration.size() && IsSpace(declaration[at]))
        ++at;
    if (at >= declaration.size() || declaration[at] != '=')
        return {};
    ++at;
    while (at < declaration.size() && IsSpace(declaration[at]))
        ++at;
    if (at >= declaration.size() || (declaration[at] != '"' && declaration[at] != '\''))
        return {};
    const std::size_t end = declaration.find(declaration[at], at + 1);
    if (end == std::string_view::npos)
        return {};
    std::string encoding(declaration.substr(at + 1, end - at - 1));
    for (char &c : encoding)
        c = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    return encoding;
}

// Where the day records of a history file whose bytes can be read as they
// are start: right after the root's start tag; none for any other file.
std::optional<std::size_t> RecordsStart(const ReadOnlyFile &file)
{
    std::string prolog;
    if (!file.Readable() || !file.ReadUpTo(0, MostPrologBytes, prolog) || !prolog.starts_with("<?xml"))
        return std::nullopt;
    const std::size_t declarationEnd = prolog.find("?>");
    if (declarationEnd == std::string::npos)
        return std::nullopt;
    const std::string encoding = DeclaredEncoding(std::string_view(prolog).substr(0, declarationEnd));
    if (encoding != "gb2312" && encoding != "gbk" && encoding != "gb18030")
        return std::nullopt;
    std::size_t at = declarationEnd + 2;
    while (at < prolog.size() && IsSpace(prolog[at]))
        ++at;
    if (std::string_view(prolog).substr(at, RootStart.size()) != RootStart)
        return std::nullopt;
    return at + RootStart.size();
}

// A day record as the file holds it, or as the document gives it.
struct StoredDay {
    std::chrono::year_month_day date;
    std::string_view text;
};

// Where a day record's text lies in a file in the program's own form.
struct DaySpan {
    std::chrono::year_month_day date;
    std::size_t offset;
    std::size_t size;
};

// The day records of a file in the program's own form, read a chunk at a
// time; false when it is in another form.
bool OwnDays(const ReadOnlyFile &file, std::vector<DaySpan> &days)
{
    const std::optional<std::size_t> records = RecordsStart(file);
    if (!records)
        return false;
    ForwardReader reader(file);
    std::size_t at = *records;
    for (;;) {
        const std::optional<std::size_t> open = reader.NextOf('<', at);
        if (!open)
            return false;
        if (file.Bytes(*open, RootEnd.size()) == RootEnd)
            return true;
        const std::optional<std::size_t> close = reader.NextOf('>', *open);
        if (!close || *close - *open > MostKeyBytes + 1)
            return false;
        const std::string name = file.Bytes(*open + 1, *close - *open - 1).value_or(std::string());
        if (name.empty() || name.front() == '/' || name.back() == '/')
            return false;
        const std::optional<std::size_t> end = reader.NextOf('<', *close + 1);
        const std::string endTag = "</" + name + ">";
        if (!end || file.Bytes(*end, endTag.size()) != endTag)
            return false;
        days.push_back({DateOfDayKey(name), *close + 1, *end - *close - 1});
        at = *end + endTag.size();
    }
}

class DaySearch {
public:
    explicit DaySearch(std::string_view text)
        : m_needle(Utf8ToGb18030(Escaped(text)))
        , m_folding(HasAsciiLetter(m_needle))
    {
        if (m_folding) {
            std::string folded;
            Fold(m_needle, folded);
            m_needle = folded;
        }
    }

    // The entries of day that hold the text, at most room of them.
    std::vector<std::string> Entries(std::string_view day, std::size_t room)
    {
        std::vector<std::string> entries;
        if (m_needle.empty())
            return entries;
        if (m_folding)
            Fold(day, m_folded);
        const std::string_view hay = m_folding ? std::string_view(m_folded) : day;
        const std::boyer_moore_horspool_searcher searcher(m_needle.begin(), m_needle.end());
        for (std::size_t from = 0; from < hay.size() && entries.size() < room;) {
            const auto found = std::search(hay.begin() + static_cast<std::ptrdiff_t>(from), hay.end(), searcher);
            if (found == hay.end())
                break;
            const auto hit = static_cast<std::size_t>(found - hay.begin());
            const std::size_t line = LineStart(hay, hit);
            if (!StartsCharacter(hay, line, hit)) {
                from = hit + 1;
                continue;
            }
            if (IsTimeLine(hay, line)) {
                from = NextLine(hay, hit);
                continue;
            }
            std::size_t start = line;
            while (start > 0 && !IsTimeLine(hay, start))
                start = LineStart(hay, start - 1);
            std::size_t end = NextLine(hay, line);
            while (end < hay.size() && !IsTimeLine(hay, end))
                end = NextLine(hay, end);
            std::string entry = UnstoredLines(day.substr(start, end - start));
            while (!entry.empty() && entry.back() == '\n')
                entry.pop_back();
            entries.push_back(std::move(entry));
            from = end;
        }
        return entries;
    }

private:
    std::string m_needle;
    bool m_folding;
    std::string m_folded;
};

// The days of a file in another form, read as a document, in the own form's
// bytes.
std::vector<std::string> DocumentDays(const std::string &fileName, std::vector<StoredDay> &days)
{
    std::vector<std::string> texts;
    XmlDocument doc;
    try {
        doc.LoadFromFile(fileName);
        for (XmlNode day = doc.DocumentElement().ChildNodes().First(); day; day = day.NextSibling()) {
            try {
                texts.push_back(Utf8ToGb18030(Escaped(day.Text())));
                days.push_back({DateOfDayKey(day.NodeName()), {}});
            } catch (const XmlError &) {
                // A day that holds more than text has none to search.
            }
        }
    } catch (const XmlError &) {
        days.clear();
        texts.clear();
    }
    for (std::size_t i = 0; i < days.size(); ++i)
        days[i].text = texts[i];
    return texts;
}


// A record's name as an end tag "</name>" gives it; empty when it is none.
std::string_view NameOfEndTag(std::string_view tag)
{
    if (tag.size() < 4 || !tag.starts_with("</") || !tag.ends_with('>'))
        return {};
    const std::string_view name = tag.substr(2, tag.size() - 3);
    return name.find_first_of(" \t\r\n<>/!?&=\"'") == std::string_view::npos ? name : std::string_view {};
}

bool IsStartTag(std::string_view tag, std::string_view name)
{
    return tag.size() == name.size() + 2 && tag.front() == '<' && tag.back() == '>' && tag.substr(1, name.size()) == name;
}

// Where the text of the record key starts, walking the file's records from
// its end, where the newest days are; 0 when the file has no record key;
// none when what follows the record is more than records and whitespace up
// to the root's end (a comment, an element with attributes, records inside
// another element), which only the document reads as it is meant.
std::optional<std::size_t> FindRecordText(const ReadOnlyFile &file, std::size_t recordsStart, const std::string &key)
{
    BackwardReader reader(file);
    std::optional<std::size_t> end = reader.SpaceStart(file.Size());
    if (!end || *end < recordsStart + RootEnd.size()
        || file.Bytes(*end - RootEnd.size(), RootEnd.size()) != RootEnd)
        return std::nullopt;
    *end -= RootEnd.size();
    for (;;) {
        end = reader.SpaceStart(*end);
        if (!end)
            return std::nullopt;
        if (*end <= recordsStart)
            return 0;
        const std::optional<std::size_t> endTag = reader.LastBefore('<', *end);
        if (!endTag || *endTag < recordsStart || *end - *endTag > MostKeyBytes)
            return std::nullopt;
        const std::string tag = file.Bytes(*endTag, *end - *endTag).value_or(std::string());
        const std::string_view name = NameOfEndTag(tag);
        const std::optional<std::size_t> start = reader.LastBefore('<', *endTag);
        if (name.empty() || !start || *start < recordsStart
            || !IsStartTag(file.Bytes(*start, name.size() + 2).value_or(std::string()), name))
            return std::nullopt;
        if (name == key)
            return *start + name.size() + 2;
        end = start;
    }
}

// Part of a record's text, as the document gives it.
struct RecordPart {
    std::string text;
    // Where the text not read yet starts; the end tag's place once ended.
    std::size_t next = 0;
    bool ended = false;
};

// The record's text from textBegin, whole lines, until its end tag or until
// about most bytes of the file are read; empty and ended when it holds
// markup or has no end.
RecordPart ReadRecordPart(const ReadOnlyFile &file, std::size_t textBegin, const std::string &key, std::size_t most)
{
    const std::string endTag = "</" + key + ">";
    RecordPart part;
    // Room for the UTF-8 of what is read, so the text is never moved.
    part.text.reserve(std::min(file.Size() - textBegin, most) * 3 / 2);
    std::string chunk;
    std::string carried;
    // Where carried starts in the file.
    std::size_t at = textBegin;
    for (std::size_t offset = textBegin; offset < file.Size(); offset += ReadChunk) {
        if (offset - textBegin >= most) {
            part.next = at;
            return part;
        }
        if (!file.ReadUpTo(offset, ReadChunk, chunk))
            break;
        if (carried.empty())
            carried.swap(chunk);
        else
            carried += chunk;
        const std::size_t markup = carried.find('<');
        if (markup != std::string::npos && carried.size() - markup >= endTag.size()) {
            if (carried.compare(markup, endTag.size(), endTag) != 0)
                break;
            AppendUnstored(std::string_view(carried).substr(0, markup), part.text);
            part.next = at + markup;
            part.ended = true;
            return part;
        }
        // Whole lines only: a character or a reference is never cut in two.
        const std::size_t limit = markup == std::string::npos ? carried.size() : markup;
        const std::size_t feed = limit == 0 ? std::string::npos : carried.rfind('\n', limit - 1);
        if (feed != std::string::npos) {
            AppendUnstored(std::string_view(carried).substr(0, feed + 1), part.text);
            carried.erase(0, feed + 1);
            at += feed + 1;
        }
    }
    return {{}, 0, true};
}

} // namespace

DayReading ReadDay(const std::string &fileName, const std::string &key,
                   const std::function<std::string()> &readWhole)
{
    auto file = std::make_shared<const ReadOnlyFile>(fileName);
    const std::optional<std::size_t> records = RecordsStart(*file);
    if (!records)
        return {readWhole(), {}};
    const std::optional<std::size_t> textBegin = FindRecordText(*file, *records, key);
    if (!textBegin)
        return {readWhole(), {}};
    if (*textBegin == 0)
        return {};
    RecordPart first = ReadRecordPart(*file, *textBegin, key, QuickDayBytes);
    if (first.ended)
        return {std::move(first.text), {}};
    return {std::move(first.text), [file, next = first.next, key] {
                return DayReading {ReadRecordPart(*file, next, key, std::numeric_limits<std::size_t>::max()).text, {}};
            }};
}

DayReading ReadDayBeside(const std::string &fileName, const std::string &key)
{
    return ReadDay(fileName, key, [&fileName, &key] {
        try {
            XmlDocument doc;
            doc.LoadFromFile(fileName);
            const XmlNode day = doc.DocumentElement().ChildNodes().FindNode(key);
            return day ? day.Text() : std::string();
        } catch (const XmlError &) {
            return std::string();
        }
    });
}

std::string WholeDay(DayReading reading)
{
    std::string text = std::move(reading.text);
    while (reading.readBeside) {
        reading = reading.readBeside();
        text += reading.text;
    }
    return text;
}

std::chrono::year_month_day DateOfDayKey(std::string_view key)
{
    if (!key.starts_with('D'))
        return {};
    int year = 0;
    unsigned month = 0;
    unsigned day = 0;
    const char *end = key.data() + key.size();
    auto [p, e] = std::from_chars(key.data() + 1, end, year);
    if (e != std::errc() || p == end || *p != '-')
        return {};
    auto [q, f] = std::from_chars(p + 1, end, month);
    if (f != std::errc() || q == end || *q != '-')
        return {};
    auto [r, g] = std::from_chars(q + 1, end, day);
    if (g != std::errc() || r != end)
        return {};
    return std::chrono::year {year} / month / day;
}

SearchResult SearchHistory(const std::string &fileName, std::string_view text)
{
    SearchResult result;
    if (text.empty())
        return result;
    // A day at a time from the file: never the whole file in memory.
    const ReadOnlyFile file(fileName);
    std::vector<DaySpan> spans;
    std::vector<StoredDay> days;
    std::vector<std::string> documentTexts;
    if (OwnDays(file, spans)) {
        for (const DaySpan &span : spans)
            days.push_back({span.date, {}});
    } else {
        spans.clear();
        documentTexts = DocumentDays(fileName, days);
    }
    std::vector<std::size_t> order(days.size());
    for (std::size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    // Newest day first; days of the same date (edited by hand) in file order.
    std::stable_sort(order.begin(), order.end(), [&days](std::size_t a, std::size_t b) {
        return days[a].date.ok() && (!days[b].date.ok() || days[a].date > days[b].date);
    });
    DaySearch search(text);
    std::string bytes;
    std::size_t found = 0;
    for (const std::size_t i : order) {
        std::string_view day = days[i].text;
        if (!spans.empty()) {
            if (!file.ReadExactly(spans[i].offset, spans[i].size, bytes))
                continue;
            day = bytes;
        }
        std::vector<std::string> entries = search.Entries(day, MostFoundEntries + 1 - found);
        found += entries.size();
        if (found > MostFoundEntries) {
            entries.pop_back();
            result.cut = true;
        }
        if (!entries.empty())
            result.days.push_back({days[i].date, std::move(entries)});
        if (result.cut)
            break;
    }
    return result;
}
