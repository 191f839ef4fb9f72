/*
 * Moves the options between the stored settings and the dialog's view: Fill sets the controls, and
 * Button_OkClick stores them once the checks of all three pages pass. PageCtrChanging runs the
 * same checks when a page is left; a check that fails shows its message and returns false. The
 * hotkey check also applies the combination at once, before OK, and RestoreHotKey goes back to the
 * stored one. View, settings and hotkey are held by reference and must outlive this object.
 */
#include "settings/OptionsRules.h"

#include "messaging/AddressRanges.h"
#include "settings/Unit_Ini.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace {

const std::string HotKeyTaken = "该快捷键正在被其他应用程序使用，请重新设置！";
const std::string NoSoundFile = "请输入提示用的声音文件！";
const std::string NotWav = "不是有效的WAV文件！";
const std::string NoSuchFile = "文件不存在！";

// The last three characters, A to Z lowered, are "wav".
bool EndsInWav(const std::string &path)
{
    // Without this test size() - 3 would wrap around for a shorter path, and substr would throw.
    if (path.size() < 3)
        return false;
    std::string end = path.substr(path.size() - 3);
    std::transform(end.begin(), end.end(), end.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
    return end == "wav";
}

bool IsFile(const std::string &path)
{
    // With an error code a path that cannot be examined counts as no file instead of throwing; a
    // directory fails too.
    std::error_code error;
    return std::filesystem::is_regular_file(std::filesystem::path(path), error);
}

} // namespace

OptionsRules::OptionsRules(OptionsView &view, DesktopSettings &settings, GlobalHotKey &hotKey,
                           std::string programFolder)
    : m_view(view)
    , m_settings(settings)
    , m_hotKey(hotKey)
    , m_programFolder(std::move(programFolder))
{
}

void OptionsRules::Fill()
{
    m_view.SetSoundChecked(m_settings.IsSound());
    m_view.SetNotifyChecked(m_settings.IsNotify());
    const std::string path = m_settings.SoundPath();
    m_view.SetSoundPathText(path);
    m_view.SetSoundPathEnabled(m_view.SoundChecked());
    if (path.empty())
        m_view.SetSoundPathText(ProposedSoundFile());
    m_view.SetHotKeyValue(m_settings.HotKey());
    m_view.SetHotKeyAvailable(m_hotKey.IsAvailable());
    std::string ranges = m_settings.ExtraRanges();
    // The stored text is one line: "a;b" shows as two lines, and JoinRanges turns them back on OK.
    std::replace(ranges.begin(), ranges.end(), ';', '\n');
    m_view.SetRangesText(ranges);
    const std::string folder = m_settings.SaveFolder();
    m_view.SetSaveFolderText(folder.empty() ? DefaultSaveFolder() : folder);
    m_view.SetAutoReceiveChecked(m_settings.AutoReceive());
    m_view.SetActivePage(0);
}

bool OptionsRules::ApplyHotKeyPage()
{
    // Nothing can be registered here: the setting waits for an X11 session.
    if (!m_hotKey.IsAvailable())
        return true;
    switch (m_hotKey.ApplyShortcut(m_view.HotKeyValue())) {
    case GlobalHotKey::PageResult::Cleared:
    case GlobalHotKey::PageResult::Registered:
        return true;
    case GlobalHotKey::PageResult::Refused:
        break;
    }
    // Only a refused combination gets here; the field then returns to the stored one.
    m_view.ShowInfo(HotKeyTaken);
    m_view.SetHotKeyValue(m_settings.HotKey());
    return false;
}

void OptionsRules::RestoreHotKey()
{
    // Whatever the platform answers, the dialog closes.
    m_hotKey.RegisterStored();
}

bool OptionsRules::ValidateSoundPage()
{
    if (m_view.SoundChecked() && m_view.SoundPathText().empty()) {
        m_view.ShowInfo(NoSoundFile);
        return false;
    }
    // With the sound off the path is not checked at all.
    if (!m_view.SoundChecked())
        return true;
    return CheckWavFile();
}

bool OptionsRules::CheckWavFile()
{
    const std::string path = m_view.SoundPathText();
    // The name is judged before the disk is asked, so a missing "a.mp3" is reported as not a WAV
    // file.
    const std::string *problem = nullptr;
    if (!EndsInWav(path))
        problem = &NotWav;
    else if (!IsFile(path))
        problem = &NoSuchFile;
    if (!problem)
        return true;
    m_view.ShowInfo(*problem);
    // With the field emptied, the next check asks for a sound file until a new path is entered.
    m_view.SetSoundPathText({});
    return false;
}

bool OptionsRules::ValidateLanPage()
{
    const RangesResult ranges = ParseRanges(m_view.RangesText());
    if (ranges.error.empty())
        return true;
    m_view.ShowInfo(ranges.error);
    return false;
}

bool OptionsRules::PageCtrChanging(int from)
{
    switch (from) {
    case 0:
        return ApplyHotKeyPage();
    case 1:
        return ValidateSoundPage();
    case 2:
        return ValidateLanPage();
    default:
        return true;
    }
}

void OptionsRules::CheckSoundClick()
{
    m_view.SetSoundPathEnabled(m_view.SoundChecked());
}

bool OptionsRules::Button_OkClick()
{
    // The checks stop at the first page that fails, so one message shows at a time. The hotkey
    // comes first and stays applied even when a later page fails.
    if (!ApplyHotKeyPage() || !ValidateSoundPage() || !ValidateLanPage())
        return false;
    // Without a global hotkey the stored combination is kept, since the field takes no keys.
    if (m_hotKey.IsAvailable())
        m_settings.SetHotKey(m_view.HotKeyValue());
    m_settings.SetIsSound(m_view.SoundChecked());
    // The proposal shown for an empty path is not the user's choice: the
    // program's own sound stays, wherever the program is moved to.
    const std::string path = m_view.SoundPathText();
    // With "/opt/app" as program folder and nothing stored, an untouched
    // "/opt/app/Sound/Alter.WAV" is stored as empty. Once a path is stored, the same text counts
    // as a choice.
    const bool proposalKept = m_settings.SoundPath().empty() && path == ProposedSoundFile();
    m_settings.SetSoundPath(proposalKept ? std::string() : path);
    m_settings.SetIsNotify(m_view.NotifyChecked());
    m_settings.SetExtraRanges(JoinRanges(m_view.RangesText()));
    // The default shown is not the user's choice: it stays unwritten, and
    // follows the download folder.
    const std::string folder = m_view.SaveFolderText();
    // When a folder was stored before, clearing the field stores an empty one, and the next Fill
    // shows the default again.
    const bool defaultKept = m_settings.SaveFolder().empty() && (folder.empty() || folder == DefaultSaveFolder());
    m_settings.SetSaveFolder(defaultKept ? std::string() : folder);
    m_settings.SetAutoReceive(m_view.AutoReceiveChecked());
    return true;
}

std::string OptionsRules::ProposedSoundFile() const
{
    return m_programFolder + "/Sound/Alter.WAV";
}
