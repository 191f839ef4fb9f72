#pragma once

#include <QWidget>

#include <string>

class QCheckBox;
class QLineEdit;

// The options dialog's page "文件": where received files go, and whether
// offers from members whose identity is pinned are taken without asking.
class FilePage final : public QWidget {
    Q_OBJECT
public:
    explicit FilePage(QWidget *parent = nullptr);

    std::string SaveFolderText() const;
    void SetSaveFolderText(const std::string &text);
    bool AutoReceiveChecked() const;
    void SetAutoReceiveChecked(bool checked);

private:
    void Btn_FolderClick();

    QLineEdit *Edt_SaveFolder = nullptr;
    QCheckBox *CheckAutoReceive = nullptr;
};
