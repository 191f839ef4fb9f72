// The settings file: any bytes as Mirelo_Chat.ini, read at start, applied
// and collected as the main window does, every key written at exit, then
// read again. Reading never changes the file, writing keeps every line it
// does not own, and what is written reads back as it was written.

#include "fuzz/FuzzSupport.h"
#include "settings/TextForms.h"
#include "settings/Unit_Ini.h"
#include "settings/WindowSettings.h"
#include "util/Gb18030.h"

#include <algorithm>
#include <array>

namespace {

const ScratchFolder scratch;
constexpr ScreenSize Screen {1024, 768};
constexpr std::size_t MaxValueBytes = 2047;

// The keys the program writes, in ASCII lower case; the added ones only
// once set or present.
constexpr std::array<std::string_view, 16> OwnKeys {
    "minimizeafterstartup", "windowpos", "hotkey", "treewidth", "treeheight", "fontcolor", "ismessage",
    "issound", "soundpath", "isprivate", "isstaytop", "teamindex", "friendindex", "extraranges", "savefolder",
    "autoreceive"};

std::string_view Trimmed(std::string_view text)
{
    constexpr std::string_view blanks = " \t\r\v\f";
    const auto begin = text.find_first_not_of(blanks);
    if (begin == std::string_view::npos)
        return {};
    return text.substr(begin, text.find_last_not_of(blanks) - begin + 1);
}

// The lines without their breaks. Carriage returns at a line's end count as
// part of its break: a last line without a break may get one written after
// it, in whichever form the file uses.
std::vector<std::string> Lines(std::string_view bytes)
{
    std::vector<std::string> lines;
    for (std::string_view line : SplitAt(bytes, "\n")) {
        while (line.ends_with('\r'))
            line.remove_suffix(1);
        lines.emplace_back(line);
    }
    return lines;
}

// A line that writing may change: a key line named like one of the keys.
bool MayChange(std::string_view line)
{
    if (Trimmed(line).starts_with('['))
        return false;
    const auto equals = line.find('=');
    if (equals == std::string_view::npos)
        return false;
    std::string name(Trimmed(line.substr(0, equals)));
    std::transform(name.begin(), name.end(), name.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
    return std::find(OwnKeys.begin(), OwnKeys.end(), name) != OwnKeys.end();
}

// Every line of before that writing does not own is in after, in order.
void CheckLinesKept(std::string_view before, std::string_view after)
{
    const std::vector<std::string> written = Lines(after);
    auto next = written.begin();
    for (const std::string &line : Lines(before)) {
        if (MayChange(line))
            continue;
        next = std::find(next, written.end(), line);
        Require(next != written.end(), "writing keeps the lines it does not own");
        ++next;
    }
}

// A text value as the file gives it back: without line breaks, and cut to
// the bytes a value may have when it is longer.
void CheckTextReadBack(const std::string &written, const std::string &read)
{
    std::string expected;
    for (const char c : written) {
        if (c != '\r' && c != '\n')
            expected += c;
    }
    const std::string bytes = Utf8ToGb18030(expected);
    expected = Gb18030ToUtf8(bytes);
    if (bytes.size() <= MaxValueBytes)
        Require(read == expected, "a text value reads back as written");
    else
        Require(expected.starts_with(read) && !read.empty(), "a long text value reads back cut short");
}

void CheckReadBack(const SettingsVariables &written, const std::string &file)
{
    SettingsVariables read;
    Require(ReadSettings(file, read, Screen).ok, "what was written reads without error");
    // The file holds the tracked state; it is read as the state at start.
    SettingsVariables expected = written;
    expected.StartupWindowState = written.TrackedWindowState;
    expected.TrackedWindowState = 0;
    for (std::string SettingsVariables::*text : {&SettingsVariables::WindowPos, &SettingsVariables::HotKey,
                                                  &SettingsVariables::FontColorText, &SettingsVariables::SoundPath,
                                                  &SettingsVariables::ExtraRanges, &SettingsVariables::SaveFolder}) {
        CheckTextReadBack(written.*text, read.*text);
        expected.*text = read.*text;
    }
    Require(read == expected, "every other value reads back as written");
}

// The text forms the window applies: what they give is written so that it
// gives the same again.
void CheckTextForms(const SettingsVariables &variables)
{
    const std::uint16_t shortcut = ParseShortcut(variables.HotKey);
    if (shortcut != 0)
        Require(ParseShortcut(FormatShortcut(shortcut)) == shortcut, "a shortcut's text names it again");
    if (const auto colour = ParseColour(variables.FontColorText))
        Require(ParseColour(FormatColour(*colour)) == colour, "a colour's text names it again");
    const WindowPlacement placement = ApplyWindowPos(variables.WindowPos, Screen);
    Require(ApplyWindowPos(FormatPlacement(placement), Screen) == placement, "a placement's text gives it again");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::string_view bytes = AsText(data, size);
    scratch.Empty();
    const std::string file = scratch.File("Mirelo_Chat.ini");
    WriteBytes(file, bytes);

    SettingsVariables variables;
    ReadSettings(file, variables, Screen);
    Require(ReadBytes(file) == bytes, "reading never changes the file");
    CheckTextForms(variables);

    // Start and exit of the main window, with two groups in the tree.
    const MainWindowSettings window = SettingsToApply(variables, Screen, 2);
    variables.TrackedWindowState = variables.StartupWindowState;
    CollectWindowSettings(window, variables);
    Require(WriteSettings(file, variables).ok, "the settings file can be written");
    CheckLinesKept(bytes, ReadBytes(file));
    CheckReadBack(variables, file);

    // Hostile values the options dialog could take: the sound file's path
    // and the hotkey text are any text.
    const std::size_t half = bytes.size() / 2;
    variables.SoundPath = std::string(bytes.substr(0, half));
    variables.HotKey = std::string(bytes.substr(half));
    Require(WriteSettings(file, variables).ok, "the settings file can be written again");
    CheckReadBack(variables, file);
    return 0;
}
