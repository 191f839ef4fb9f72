#pragma once

#include "settings/OptionsRules.h"

#include <QDialog>

class QCheckBox;
class FilePage;
class LanPage;
class QLabel;
class QLineEdit;
class QPushButton;
class QTabWidget;
class THotKeyEdit;

// The options dialog: the global hotkey on one page, the alert sound and the
// desktop notifications on the next, the other subnets to search on the last. Each page is checked when the user leaves it; OK checks both and
// stores them in the settings. Borderless, dragged by its title panel.
class TForm_Set final : public QDialog, private OptionsView {
    Q_OBJECT
public:
    TForm_Set(DesktopSettings &settings, GlobalHotKey &hotKey, const QString &programFolder, QWidget *parent);

    // Fills the controls from the settings and shows the hotkey page; the
    // caller then runs the dialog.
    void Fill();

    bool ApplyHotKeyPage();
    void RestoreHotKey();
    bool ValidateSoundPage();
    bool CheckWavFile();

protected:
    // Clicks on the close image.
    bool eventFilter(QObject *watched, QEvent *event) override;
    // The pages have their size now: the key list is fitted into its page.
    void showEvent(QShowEvent *event) override;

private:
    void CreateControls();
    QWidget *CreateTitlePanel();
    QWidget *CreateHotKeyPage();
    QWidget *CreateSoundPage();

    void PageCtrChanged(int index);
    // The title names the page shown.
    void ShowPageCaption(int page);
    void CheckSoundClick();
    void Btn_BrowseClick();
    void Button_OkClick();
    void Image_closeClick();

    // OptionsView
    std::uint16_t HotKeyValue() const override;
    void SetHotKeyValue(std::uint16_t shortcut) override;
    void SetHotKeyAvailable(bool available) override;
    bool SoundChecked() const override;
    void SetSoundChecked(bool checked) override;
    void SetSoundPathEnabled(bool enabled) override;
    std::string SoundPathText() const override;
    void SetSoundPathText(const std::string &text) override;
    bool NotifyChecked() const override;
    void SetNotifyChecked(bool checked) override;
    std::string RangesText() const override;
    void SetRangesText(const std::string &text) override;
    std::string SaveFolderText() const override;
    void SetSaveFolderText(const std::string &text) override;
    bool AutoReceiveChecked() const override;
    void SetAutoReceiveChecked(bool checked) override;
    void SetActivePage(int page) override;
    void ShowInfo(const std::string &text) override;

    OptionsRules m_rules;
    QString m_programFolder;
    // The page the user sees; a page change waits for the check of this one.
    int m_shownPage = 0;

    QLabel *Panel_Title = nullptr;
    QLabel *Label2 = nullptr;
    QTabWidget *PageCtr = nullptr;
    THotKeyEdit *HotKey_Q = nullptr;
    QLabel *Lab_NoHotKey = nullptr;
    QCheckBox *CheckSound = nullptr;
    QLineEdit *Edt_SoundPath = nullptr;
    QPushButton *Btn_Browse = nullptr;
    QCheckBox *CheckNotify = nullptr;
    LanPage *Tab_Lan = nullptr;
    FilePage *Tab_File = nullptr;
    QPushButton *Button_Ok = nullptr;
    QPushButton *Button_cancel = nullptr;
};
