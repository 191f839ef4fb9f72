#include "settings/IniFile.h"

#include "util/Gb18030.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace {

constexpr std::string_view Blanks = " \t\r\v\f";

std::string_view Trimmed(std::string_view text)
{
    const auto begin = text.find_first_not_of(Blanks);
    if (begin == std::string_view::npos)
        return {};
    const auto end = text.find_last_not_of(Blanks);
    return text.substr(begin, end - begin + 1);
}

std::string Folded(std::string_view utf8)
{
    std::string folded(Trimmed(utf8));
    for (char &c : folded) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return folded;
}

// The length of the GB18030 character at bytes[pos] (1 for a byte that
// starts none).
std::size_t CharacterLength(std::string_view bytes, std::size_t pos)
{
    const auto at = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
    const unsigned char lead = at(pos);
    if (lead < 0x81 || lead > 0xFE || pos + 1 >= bytes.size())
        return 1;
    const unsigned char second = at(pos + 1);
    if (second >= 0x30 && second <= 0x39)
        return pos + 3 < bytes.size() ? 4 : 1;
    return second >= 0x40 && second != 0x7F && second != 0xFF ? 2 : 1;
}

// At most limit bytes of bytes, never ending inside a character.
std::string_view CutToCharacters(std::string_view bytes, std::size_t limit)
{
    std::size_t end = 0;
    while (end < bytes.size()) {
        const std::size_t next = end + CharacterLength(bytes, end);
        if (next > limit)
            break;
        end = next;
    }
    return bytes.substr(0, end);
}

std::string_view WithoutQuotes(std::string_view value)
{
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
        return value.substr(1, value.size() - 2);
    return value;
}

// The value as it stands after "=": without line breaks, which would end
// the line, and in quotes when reading would otherwise lose its blanks or
// quotes at either end.
std::string ValueText(std::string_view value)
{
    std::string out;
    out.reserve(value.size() + 2);
    for (const char c : value) {
        if (c != '\r' && c != '\n')
            out += c;
    }
    if (!out.empty() && (Trimmed(out).size() != out.size() || WithoutQuotes(out).size() != out.size()))
        out = '"' + out + '"';
    return out;
}

QString QtPath(const std::string &path)
{
    return QString::fromStdString(path);
}

// Read-only as a user sees it: no write permission for anybody, which also
// holds for root, or none for this user.
bool IsReadOnly(const QFileInfo &info)
{
    const auto writeBits = QFile::WriteOwner | QFile::WriteGroup | QFile::WriteOther;
    return !(info.permissions() & writeBits) || !info.isWritable();
}

} // namespace

IniFile::IniFile(std::string path) : m_path(std::move(path))
{
    Load();
}

void IniFile::Load()
{
    const QFileInfo info(QtPath(m_path));
    if (!info.exists())
        return;
    QFile file(QtPath(m_path));
    // Only a plain file is read: opening a pipe could block for ever.
    if (!info.isFile() || !file.open(QIODevice::ReadOnly)) {
        m_readable = false;
        return;
    }
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        m_readable = false;
        return;
    }
    const std::string_view all(bytes.constData(), static_cast<std::size_t>(bytes.size()));
    bool breakSeen = false;
    std::size_t pos = 0;
    while (pos < all.size()) {
        const auto newline = all.find('\n', pos);
        std::string_view text = all.substr(pos, newline == std::string_view::npos ? std::string_view::npos : newline - pos);
        std::string lineBreak;
        if (newline != std::string_view::npos) {
            lineBreak = "\n";
            if (text.ends_with('\r')) {
                text.remove_suffix(1);
                lineBreak = "\r\n";
            }
            if (!breakSeen)
                m_newLineBreak = lineBreak;
            breakSeen = true;
        }
        m_lines.push_back(Classify(std::string(text), std::move(lineBreak)));
        pos = newline == std::string_view::npos ? all.size() : newline + 1;
    }
}

IniFile::Line IniFile::Classify(std::string text, std::string lineBreak)
{
    Line line;
    line.text = std::move(text);
    line.lineBreak = std::move(lineBreak);
    const std::string_view bytes = line.text;
    const auto first = bytes.find_first_not_of(Blanks);
    if (first == std::string_view::npos)
        return line;
    // "[" and "=" are never the second byte of a GB18030 character: the first
    // "[" of a line and its first "=" are the characters themselves.
    if (bytes[first] == '[') {
        const std::string name = Gb18030ToUtf8(bytes.substr(first + 1));
        const auto close = name.rfind(']');
        if (close != std::string::npos) {
            line.kind = Kind::Section;
            line.name = Folded(std::string_view(name).substr(0, close));
        }
        return line;
    }
    const auto equals = bytes.find('=');
    if (equals == std::string_view::npos)
        return line;
    line.kind = Kind::Key;
    line.name = Folded(Gb18030ToUtf8(bytes.substr(0, equals)));
    line.valueOffset = equals + 1;
    return line;
}

std::size_t IniFile::FindSection(std::string_view section) const
{
    const std::string wanted = Folded(section);
    for (std::size_t i = 0; i < m_lines.size(); ++i) {
        if (m_lines[i].kind == Kind::Section && m_lines[i].name == wanted)
            return i;
    }
    return std::string::npos;
}

std::size_t IniFile::SectionEnd(std::size_t sectionLine) const
{
    std::size_t i = sectionLine + 1;
    while (i < m_lines.size() && m_lines[i].kind != Kind::Section)
        ++i;
    return i;
}

std::size_t IniFile::FindKey(std::size_t sectionLine, std::string_view key) const
{
    const std::string wanted = Folded(key);
    const std::size_t end = SectionEnd(sectionLine);
    for (std::size_t i = sectionLine + 1; i < end; ++i) {
        if (m_lines[i].kind == Kind::Key && m_lines[i].name == wanted)
            return i;
    }
    return std::string::npos;
}

std::string IniFile::ReadString(std::string_view section, std::string_view key, std::string_view defaultValue) const
{
    const std::size_t sectionLine = FindSection(section);
    if (sectionLine == std::string::npos)
        return std::string(defaultValue);
    const std::size_t keyLine = FindKey(sectionLine, key);
    if (keyLine == std::string::npos)
        return std::string(defaultValue);
    const Line &line = m_lines[keyLine];
    const std::string_view value = WithoutQuotes(Trimmed(std::string_view(line.text).substr(line.valueOffset)));
    return Gb18030ToUtf8(CutToCharacters(value, MaxValueBytes));
}

void IniFile::InsertLine(std::size_t at, std::string text)
{
    if (at > 0 && m_lines[at - 1].lineBreak.empty())
        m_lines[at - 1].lineBreak = m_newLineBreak;
    m_lines.insert(m_lines.begin() + static_cast<std::ptrdiff_t>(at), Classify(std::move(text), m_newLineBreak));
}

void IniFile::WriteString(std::string_view section, std::string_view key, std::string_view value)
{
    const std::string bytes = Utf8ToGb18030(ValueText(value));
    std::size_t sectionLine = FindSection(section);
    if (sectionLine == std::string::npos) {
        if (!m_lines.empty() && !Trimmed(m_lines.back().text).empty())
            InsertLine(m_lines.size(), std::string());
        sectionLine = m_lines.size();
        InsertLine(sectionLine, '[' + Utf8ToGb18030(section) + ']');
    }
    const std::size_t keyLine = FindKey(sectionLine, key);
    if (keyLine != std::string::npos) {
        Line &line = m_lines[keyLine];
        // The blanks after "=" stay with the key.
        const auto valueStart = line.text.find_first_not_of(" \t", line.valueOffset);
        line.text.resize(valueStart == std::string::npos ? line.text.size() : valueStart);
        line.text += bytes;
        return;
    }
    // After the section's last line that is not blank, so that blank lines
    // before the next section stay there.
    std::size_t at = SectionEnd(sectionLine);
    while (at > sectionLine + 1 && Trimmed(m_lines[at - 1].text).empty())
        --at;
    InsertLine(at, Utf8ToGb18030(key) + '=' + bytes);
}

std::string IniFile::Bytes() const
{
    std::string bytes;
    for (const Line &line : m_lines)
        bytes += line.text + line.lineBreak;
    return bytes;
}

bool IniFile::Save() const
{
    if (!m_readable)
        return false;
    const QFileInfo info(QtPath(m_path));
    if (info.exists() && IsReadOnly(info))
        return false;
    // The user's configuration folder may not exist yet.
    QDir().mkpath(info.absolutePath());
    QSaveFile file(QtPath(m_path));
    if (!file.open(QIODevice::WriteOnly))
        return false;
    const std::string bytes = Bytes();
    // The flush is checked here: commit would rename a file cut short by a
    // failed flush of its buffer into place.
    if (file.write(bytes.data(), static_cast<qint64>(bytes.size())) != static_cast<qint64>(bytes.size())
        || !file.flush()) {
        file.cancelWriting();
        return false;
    }
    return file.commit();
}
