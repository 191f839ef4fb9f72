/*
 * Lays out the page at fixed positions and exposes its two values, a folder text and a check mark,
 * through plain accessors. The folder button only fills the edit field. Nothing is stored or
 * validated here, so the page's user sets the values and reads them back.
 */
#include "settings/FilePage.h"

#include "controls/QtChinese.h"

#include <QCheckBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

FilePage::FilePage(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("Tab_File"));
    auto *label = new QLabel(QStringLiteral("收到的文件保存在："), this);
    label->setObjectName(QStringLiteral("Label4"));
    label->setGeometry(10, 6, 300, 22);
    // The page is the parent of its widgets and deletes them; the member pointers own nothing.
    Edt_SaveFolder = new QLineEdit(this);
    Edt_SaveFolder->setObjectName(QStringLiteral("Edt_SaveFolder"));
    Edt_SaveFolder->setAccessibleName(QStringLiteral("保存文件夹"));
    Edt_SaveFolder->setGeometry(10, 30, 240, 20);
    label->setBuddy(Edt_SaveFolder);
    auto *browse = new QPushButton(QStringLiteral("浏览..."), this);
    browse->setObjectName(QStringLiteral("Btn_Folder"));
    browse->setGeometry(256, 30, 54, 20);
    connect(browse, &QPushButton::clicked, this, &FilePage::Btn_FolderClick);
    CheckAutoReceive = new QCheckBox(QStringLiteral("自动接收已验证好友的文件"), this);
    CheckAutoReceive->setObjectName(QStringLiteral("CheckAutoReceive"));
    CheckAutoReceive->setGeometry(10, 62, 300, 22);
}

std::string FilePage::SaveFolderText() const
{
    // Converts to UTF-8, as fromStdString expects on the way back.
    return Edt_SaveFolder->text().toStdString();
}

void FilePage::SetSaveFolderText(const std::string &text)
{
    Edt_SaveFolder->setText(QString::fromStdString(text));
}

bool FilePage::AutoReceiveChecked() const
{
    return CheckAutoReceive->isChecked();
}

void FilePage::SetAutoReceiveChecked(bool checked)
{
    CheckAutoReceive->setChecked(checked);
}

void FilePage::Btn_FolderClick()
{
    QFileDialog dialog(this, QStringLiteral("选择保存文件夹"), Edt_SaveFolder->text());
    dialog.setFileMode(QFileDialog::Directory);
    // Takes effect only together with the Directory file mode set above.
    dialog.setOption(QFileDialog::ShowDirsOnly);
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    PrepareFileDialog(dialog);
    // Cancelling leaves the field's text untouched.
    if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty())
        Edt_SaveFolder->setText(dialog.selectedFiles().constFirst());
}
