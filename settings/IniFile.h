#pragma once

#include <string>
#include <string_view>
#include <vector>

// An initialisation file as the classic profile functions see it, kept line
// for line so that writing changes only the values written. A line "[name]"
// opens a section, a line "key=value" gives a key of the open section;
// section and key names match without regard to ASCII case, and the first
// of repeated sections or keys is the one read and written. Every other line
// (comments, blank lines, lines that are neither) stays byte for byte.
// The file holds GB18030; names and values here are UTF-8.
class IniFile {
public:
    // Values read are cut to this many bytes of the file.
    static constexpr std::size_t MaxValueBytes = 2047;

    // Reads the whole file; a missing file reads as an empty one.
    explicit IniFile(std::string path);

    const std::string &path() const { return m_path; }

    // The key's value without its surrounding blanks and quotes; defaultValue
    // when the section or the key is missing. A key with nothing after "="
    // is empty, not the default.
    std::string ReadString(std::string_view section, std::string_view key, std::string_view defaultValue) const;
    // Replaces the value of the key where it stands; adds a missing key at the
    // end of its section and a missing section at the end of the file. Line
    // breaks in value cannot be kept in one line and are left out; a value
    // with blanks or quotes at its ends is written in quotes, so that it
    // reads back as it was.
    void WriteString(std::string_view section, std::string_view key, std::string_view value);

    // Replaces the file at once with its lines as they now stand (written
    // beside it, synced, renamed over it). False when the file is read-only,
    // could not be read (its lines would be lost), or cannot be replaced.
    bool Save() const;
    // The bytes Save writes.
    std::string Bytes() const;

private:
    enum class Kind { Other, Section, Key };
    struct Line {
        std::string text;      // the line's bytes without its line break
        std::string lineBreak; // "\n", "\r\n", or empty for a last line without one
        Kind kind = Kind::Other;
        std::string name;             // section or key name, ASCII lower case, UTF-8
        std::size_t valueOffset = 0;  // Key: where the value starts in text
    };

    void Load();
    static Line Classify(std::string text, std::string lineBreak);
    // Index of the first section line named section; npos when there is none.
    std::size_t FindSection(std::string_view section) const;
    // Index of the first key line named key in the section starting at
    // sectionLine; npos when there is none.
    std::size_t FindKey(std::size_t sectionLine, std::string_view key) const;
    std::size_t SectionEnd(std::size_t sectionLine) const;
    void InsertLine(std::size_t at, std::string text);

    std::string m_path;
    std::vector<Line> m_lines;
    std::string m_newLineBreak = "\n";
    bool m_readable = true;
};
