#pragma once

#include "settings/DesktopSettings.h"
#include "settings/GlobalHotKey.h"

#include <cstdint>
#include <string>

// What the options dialog's rules need of its controls. Implemented by
// TForm_Set, and by fakes in tests.
class OptionsView {
public:
    virtual ~OptionsView() = default;

    // HotKey_Q: a shortcut value, 0 when it holds no combination.
    virtual std::uint16_t HotKeyValue() const = 0;
    virtual void SetHotKeyValue(std::uint16_t shortcut) = 0;
    // Without a global hotkey on this desktop HotKey_Q takes no keys and a
    // notice says why.
    virtual void SetHotKeyAvailable(bool available) = 0;
    // CheckSound, and whether the path field and its browse button take input.
    virtual bool SoundChecked() const = 0;
    virtual void SetSoundChecked(bool checked) = 0;
    virtual void SetSoundPathEnabled(bool enabled) = 0;
    // Edt_SoundPath.
    virtual std::string SoundPathText() const = 0;
    virtual void SetSoundPathText(const std::string &text) = 0;
    // CheckNotify: desktop notifications of chat messages.
    virtual bool NotifyChecked() const = 0;
    virtual void SetNotifyChecked(bool checked) = 0;
    // Edt_Ranges: the extra ranges, one a line.
    virtual std::string RangesText() const = 0;
    virtual void SetRangesText(const std::string &text) = 0;
    // The page 文件: the save folder and 自动接收已验证好友的文件.
    virtual std::string SaveFolderText() const = 0;
    virtual void SetSaveFolderText(const std::string &text) = 0;
    virtual bool AutoReceiveChecked() const = 0;
    virtual void SetAutoReceiveChecked(bool checked) = 0;
    // 0 the hotkey page, 1 the sound page, 2 the LAN page.
    virtual void SetActivePage(int page) = 0;
    virtual void ShowInfo(const std::string &text) = 0;
};

// The options dialog's rules: filling it from the settings, checking each
// page when the user leaves it, and storing both pages on OK. The hotkey
// page registers its combination as soon as it is left.
class OptionsRules {
public:
    OptionsRules(OptionsView &view, DesktopSettings &settings, GlobalHotKey &hotKey, std::string programFolder);

    // N_SetClick's filling: the controls from the settings, the hotkey page first.
    void Fill();
    bool ApplyHotKeyPage();
    void RestoreHotKey();
    bool ValidateSoundPage();
    bool CheckWavFile();
    // The ranges parse and hold at most MaxRangeAddresses addresses.
    bool ValidateLanPage();
    // Leaving page `from` is allowed.
    bool PageCtrChanging(int from);
    void CheckSoundClick();
    // True when the dialog closes with OK.
    bool Button_OkClick();

    // The file the path field proposes while SoundPath is empty.
    std::string ProposedSoundFile() const;

private:
    OptionsView &m_view;
    DesktopSettings &m_settings;
    GlobalHotKey &m_hotKey;
    std::string m_programFolder;
};
