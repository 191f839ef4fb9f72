#include "settings/Unit_Ini.h"

#include "settings/IniFile.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

#include <array>
#include <optional>

namespace {

const std::string GeneralSection = "General Option";
const std::string SelectionSection = "Selection Option";
// Added later, after the two sections older copies know.
const std::string NetworkSection = "Network Option";
constexpr std::int32_t DefaultProbeIntervalSeconds = 180;
const char *const ExtraRangesKey = "ExtraRanges";
// Added with file transfers, after the network section.
const std::string FileSection = "File Option";
const char *const SaveFolderKey = "SaveFolder";
const char *const AutoReceiveKey = "AutoReceive";

// One key of the file: where it is read into and written from. An integer
// key has integer members, a text key text members; a text key without a
// default text defaults to the centred window placement.
struct Key {
    const std::string &section;
    const char *name;
    const char *defaultText;
    std::int32_t SettingsVariables::*readInteger;
    std::int32_t SettingsVariables::*writeInteger;
    std::string SettingsVariables::*text;
};

// The keys in the order they are read and written.
const std::array<Key, 14> Keys{{
    {GeneralSection, "MinimizeAfterStartUp", "0", &SettingsVariables::StartupWindowState,
     &SettingsVariables::TrackedWindowState, nullptr},
    {GeneralSection, "WindowPos", nullptr, nullptr, nullptr, &SettingsVariables::WindowPos},
    {GeneralSection, "HotKey", "Ctrl+Alt+Z", nullptr, nullptr, &SettingsVariables::HotKey},
    {GeneralSection, "TreeWidth", "137", &SettingsVariables::TreeWidth, &SettingsVariables::TreeWidth, nullptr},
    {GeneralSection, "TreeHeight", "73", &SettingsVariables::TreeHeight, &SettingsVariables::TreeHeight, nullptr},
    {GeneralSection, "FontColor", "0", nullptr, nullptr, &SettingsVariables::FontColorText},
    {GeneralSection, "IsMessage", "0", &SettingsVariables::IsMessage, &SettingsVariables::IsMessage, nullptr},
    {GeneralSection, "IsSound", "1", &SettingsVariables::IsSound, &SettingsVariables::IsSound, nullptr},
    {GeneralSection, "SoundPath", "", nullptr, nullptr, &SettingsVariables::SoundPath},
    // Added later: older copies ignore it and keep it.
    {GeneralSection, "IsNotify", "1", &SettingsVariables::IsNotify, &SettingsVariables::IsNotify, nullptr},
    {SelectionSection, "isPrivate", "0", &SettingsVariables::isPrivate, &SettingsVariables::isPrivate, nullptr},
    {SelectionSection, "isStayTop", "0", &SettingsVariables::isStayTop, &SettingsVariables::isStayTop, nullptr},
    {SelectionSection, "TeamIndex", "0", &SettingsVariables::TeamIndex, &SettingsVariables::TeamIndex, nullptr},
    {SelectionSection, "FriendIndex", "0", &SettingsVariables::FriendIndex, &SettingsVariables::FriendIndex,
     nullptr},
}};

bool SameNameIgnoringCase(const QString &a, const QString &b)
{
    if (a.size() != b.size())
        return false;
    for (qsizetype i = 0; i < a.size(); ++i) {
        const char16_t x = a.at(i).unicode();
        const char16_t y = b.at(i).unicode();
        const auto lower = [](char16_t c) { return c >= u'A' && c <= u'Z' ? char16_t(c - u'A' + u'a') : c; };
        if (lower(x) != lower(y))
            return false;
    }
    return true;
}

// The settings file in folder: an existing one whatever the case of its
// name (the exact name first), else the name as it is written.
QString SettingsFileIn(const QString &folder)
{
    const QString wanted = QString::fromStdString(SettingsFileName);
    QDir dir(folder);
    if (QFileInfo::exists(dir.filePath(wanted)))
        return dir.filePath(wanted);
    const QStringList names = dir.entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
    for (const QString &name : names) {
        if (SameNameIgnoringCase(name, wanted))
            return dir.filePath(name);
    }
    return dir.filePath(wanted);
}

// A key added after the sections older copies know: written once it holds
// something other than its default, or once the file holds it, so that a
// file without it stays as it was.
void WriteAddedKey(IniFile &file, const std::string &section, const char *key, const std::string &value,
                   bool isDefault)
{
    if (!isDefault || file.ReadString(section, key, "\n") != "\n")
        file.WriteString(section, key, value);
}

} // namespace

std::string LocateSettingsFile(const std::string &programFolder, const std::string &userFolder)
{
    const QString program = QString::fromStdString(programFolder);
    const QString folder = QFileInfo(program).isWritable() ? program : QString::fromStdString(userFolder);
    return SettingsFileIn(folder).toStdString();
}

std::string ProgramSettingsFile()
{
    const QString userFolder =
        QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QStringLiteral("/mirelo-chat");
    return LocateSettingsFile(QCoreApplication::applicationDirPath().toStdString(), userFolder.toStdString());
}

std::string DefaultSaveFolder()
{
    return (QStandardPaths::writableLocation(QStandardPaths::DownloadLocation) + QStringLiteral("/Mirelo Chat"))
        .toStdString();
}

std::string SaveFolderOf(const SettingsVariables &variables)
{
    return variables.SaveFolder.empty() ? DefaultSaveFolder() : variables.SaveFolder;
}

SettingsReadResult ReadSettings(const std::string &fileName, SettingsVariables &variables, ScreenSize screen)
{
    const IniFile file(fileName);
    for (const Key &key : Keys) {
        const std::string defaultText =
            key.defaultText ? std::string(key.defaultText) : FormatPlacement(CentredPlacement(screen));
        const std::string text = file.ReadString(key.section, key.name, defaultText);
        if (key.text) {
            variables.*key.text = text;
            continue;
        }
        const std::optional<std::int32_t> value = ParseInteger(text);
        if (!value)
            return {false, key.name};
        variables.*key.readInteger = *value;
    }
    // Not a setting of the user's: a bad value falls back instead of ending the program.
    const std::optional<std::int32_t> interval =
        ParseInteger(file.ReadString(NetworkSection, "ProbeIntervalSeconds", ""));
    variables.ProbeIntervalSeconds = interval && *interval > 0 ? *interval : DefaultProbeIntervalSeconds;
    variables.ExtraRanges = file.ReadString(NetworkSection, ExtraRangesKey, "");
    variables.SaveFolder = file.ReadString(FileSection, SaveFolderKey, "");
    // Only 1 turns it on: anything else written by hand leaves offers asked.
    variables.AutoReceive = ParseInteger(file.ReadString(FileSection, AutoReceiveKey, "")) == 1 ? 1 : 0;
    return {};
}

SettingsWriteResult WriteSettings(const std::string &fileName, const SettingsVariables &variables)
{
    IniFile file(fileName);
    for (const Key &key : Keys) {
        const std::string text = key.text ? variables.*key.text : std::to_string(variables.*key.writeInteger);
        file.WriteString(key.section, key.name, text);
    }
    WriteAddedKey(file, NetworkSection, ExtraRangesKey, variables.ExtraRanges, variables.ExtraRanges.empty());
    WriteAddedKey(file, FileSection, SaveFolderKey, variables.SaveFolder, variables.SaveFolder.empty());
    WriteAddedKey(file, FileSection, AutoReceiveKey, variables.AutoReceive ? "1" : "0", variables.AutoReceive == 0);
    if (!file.Save())
        return {false, "Unable to write to " + fileName};
    return {};
}
