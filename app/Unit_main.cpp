#include "app/Unit_main.h"

#include "controls/MsgDlg.h"

#include <QCloseEvent>

namespace {

constexpr int DesignedWidth = 550;
constexpr int DesignedHeight = 450;

} // namespace

TForm_main::TForm_main(MainWindowServices services, QWidget *parent)
    : QWidget(parent)
    , m_services(std::move(services))
{
    setObjectName(QStringLiteral("Form_main"));
    setWindowTitle(QStringLiteral("Mirelo_Chat"));
    resize(DesignedWidth, DesignedHeight);
    FormCreate();
}

TForm_main::~TForm_main()
{
    FormDestroy();
}

void TForm_main::ShowFromElsewhere()
{
    if (isMinimized())
        showNormal();
    show();
    raise();
    activateWindow();
}

void TForm_main::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    FormShow();
}

void TForm_main::closeEvent(QCloseEvent *event)
{
    if (FormClose())
        event->accept();
    else
        event->ignore();
}

void TForm_main::FormCreate()
{
    ReplaceButtons();
    RepeatCount = 1;
    LastSentText.clear();
    ComputerName = m_services.readComputerName ? m_services.readComputerName() : std::string();
    LoadGroups();
    LoadBlackList();
    AddTrayIcon();
    ReadSettings();
    ApplySettings();
    SendToGroup("SysCmd:gonline-" + ComputerName);
    LastGoodRect = geometry();
}

void TForm_main::FormShow()
{
    if (isMinimized())
        showNormal();
}

bool TForm_main::FormClose()
{
    if (AskYesNo(QStringLiteral("你确定要退出？")) == IDNO)
        return false;
    return AppendDayRecord({});
}

void TForm_main::FormDestroy()
{
    RemoveTrayIcon();
    SendToGroup("SysCmd:notonline-" + ComputerName);
    CollectSettings();
    WriteSettings();
}

void TForm_main::ReplaceButtons() {}
void TForm_main::LoadGroups() {}
void TForm_main::LoadBlackList() {}
void TForm_main::AddTrayIcon() {}
void TForm_main::ReadSettings() {}
void TForm_main::ApplySettings() {}
void TForm_main::SendToGroup(const std::string &) {}
void TForm_main::RemoveTrayIcon() {}
void TForm_main::CollectSettings() {}
void TForm_main::WriteSettings() {}
bool TForm_main::AppendDayRecord(const std::string &) { return true; }
