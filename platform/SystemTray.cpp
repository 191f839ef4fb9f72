#include "platform/SystemTray.h"

SystemTray::SystemTray(QIcon application, QIcon blank, QObject *parent)
    : QObject(parent)
    , m_application(std::move(application))
    , m_blank(std::move(blank))
{
    m_icon.setObjectName(QStringLiteral("TrayIcon"));
    // The icon has no menu of its own: the window opens its menu on a right
    // click, unless a modal box is open.
    connect(&m_icon, &QSystemTrayIcon::activated, this, &SystemTray::activated);
}

bool SystemTray::IsAvailable() const
{
    return QSystemTrayIcon::isSystemTrayAvailable();
}

void SystemTray::Add(Icon icon, const std::string &tip)
{
    Modify(icon, tip);
    m_icon.show();
}

void SystemTray::Modify(Icon icon, const std::string &tip)
{
    m_icon.setIcon(icon == Icon::Application ? m_application : m_blank);
    m_icon.setToolTip(QString::fromStdString(tip));
}

void SystemTray::Remove()
{
    m_icon.hide();
}

void SystemTray::activated(QSystemTrayIcon::ActivationReason reason)
{
    if (!OnClick)
        return;
    // A double click arrives as a click, then a double click.
    if (reason == QSystemTrayIcon::Context)
        OnClick(Click::RightButton);
    else if (reason == QSystemTrayIcon::DoubleClick)
        OnClick(Click::DoubleClick);
}
