/*
 * Ties the window to the tray, hotkey, notification and sound services, each of which may be
 * absent. The constructor builds only those helpers whose services and settings exist, and the
 * other methods test the optional ones before use. The services call back into this object, so the
 * destructor has to clear their callbacks. News takes two routes: AskForAttention blinks the icon
 * or alerts the task bar, while ChatReceived feeds the notifier.
 */
#include "app/DesktopGlue.h"

#include "controls/MsgDlg.h"
#include "settings/ChatNotifier.h"
#include "settings/GlobalHotKey.h"
#include "settings/IniDesktopSettings.h"
#include "settings/TrayAttention.h"
#include "settings/Unit_Set.h"
#include "settings/Unit_Sound.h"
#include "util/ProgramFolder.h"

#include <QApplication>
#include <QTimer>
#include <QWidget>

// Without a tray service m_trayService refers to m_noTray, so the tray methods need no null test.
// Members are initialised in the order the class declares them, which must keep m_tray after the
// service and the timer it takes.
DesktopGlue::DesktopGlue(const MainWindowServices &services, QTimer &Timer_Tray, QWidget &window,
                         std::function<void(TrayService::Click)> clicked,
                         std::function<void()> hotKeyPressed,
                         std::function<void()> notificationClicked)
    : m_services(services)
    , m_window(window)
    , m_trayService(services.tray ? *services.tray : m_noTray)
    , m_trayTimer(Timer_Tray)
    , m_tray(std::make_unique<TrayAttention>(m_trayService, m_trayTimer))
{
    m_trayService.OnClick = std::move(clicked);
    // The options dialog, the global hotkey and the alert sound work on the
    // settings variables.
    if (!m_services.settings)
        return;
    m_desktopSettings = std::make_unique<IniDesktopSettings>(*m_services.settings);
    CreateNotifier(std::move(notificationClicked));
    if (!m_services.hotkey)
        return;
    m_hotKey = std::make_unique<GlobalHotKey>(*m_services.hotkey, *m_desktopSettings);
    m_services.hotkey->OnHotKey = [this, hotKeyPressed = std::move(hotKeyPressed)](HotKeyCombination pressed) {
        if (m_hotKey->Matches(pressed))
            hotKeyPressed();
    };
    // Out of the desktop's answer first: the box runs a loop of its own.
    m_services.hotkey->OnRefused = [this] {
        QTimer::singleShot(0, &m_window,
                           [this] { ::ShowInfo(QString::fromStdString(m_hotKey->RefusedNotice())); });
    };
}

// The services outlive the window.
DesktopGlue::~DesktopGlue()
{
    m_trayService.OnClick = nullptr;
    // m_notifier is made only with a notification service, so this test covers the service pointer
    // too.
    if (m_notifier) {
        m_services.notifications->OnActivated = nullptr;
        m_services.notifications->OnClosed = nullptr;
    }
    if (m_services.hotkey) {
        m_services.hotkey->OnHotKey = nullptr;
        m_services.hotkey->OnRefused = nullptr;
    }
}

void DesktopGlue::CreateNotifier(std::function<void()> clicked)
{
    NotificationService *service = m_services.notifications;
    if (!service)
        return;
    // The timer comes first because the notifier takes it; the callback looks m_notifier up only
    // when it runs.
    m_notifierTimer = std::make_unique<NotifierTimer>([this] { m_notifier->Due(); });
    m_notifier = std::make_unique<ChatNotifier>(*service, *m_notifierTimer);
    service->OnActivated = std::move(clicked);
    service->OnClosed = [this] { m_notifier->Closed(); };
}

void DesktopGlue::AddTrayIcon()
{
    m_tray->AddTrayIcon();
}

void DesktopGlue::RemoveTrayIcon()
{
    m_tray->RemoveTrayIcon();
}

void DesktopGlue::BlinkTrayIcon()
{
    m_tray->BlinkTrayIcon();
}

void DesktopGlue::SetTrayProblem(const std::string &problem)
{
    m_tray->SetProblem(problem);
}

void DesktopGlue::StopBlinking()
{
    m_tray->StopBlinking();
    if (m_notifier)
        m_notifier->WindowShown();
}

bool DesktopGlue::CanHide() const
{
    return m_tray->CanHide();
}

bool DesktopGlue::MinimisingIsReported()
{
    return !QGuiApplication::platformName().startsWith(QLatin1String("wayland"));
}

void DesktopGlue::AskForAttention()
{
    // Blinking is tried on every call, the task bar only when StartBlinking returns false. If it
    // does so for three messages in a row, the first alerts and the other two stop at
    // m_attentionAsked, until WindowActivated clears it.
    if (m_tray->StartBlinking() || m_attentionAsked)
        return;
    m_attentionAsked = true;
    QApplication::alert(&m_window);
}

void DesktopGlue::WindowActivated()
{
    m_attentionAsked = false;
    if (m_notifier)
        m_notifier->WindowShown();
}

void DesktopGlue::ChatReceived(const std::string &line, bool windowInFront)
{
    // A notifier implies settings: the constructor makes m_desktopSettings before it calls
    // CreateNotifier.
    if (m_notifier && !windowInFront && m_desktopSettings->IsNotify())
        m_notifier->MessageArrived(line);
}

void DesktopGlue::RegisterStartupHotKey()
{
    if (m_hotKey && !m_hotKey->RegisterStored())
        ::ShowInfo(QString::fromStdString(m_hotKey->RefusedNotice()));
}

void DesktopGlue::UnregisterHotKey()
{
    if (m_hotKey)
        m_hotKey->Unregister();
}

void DesktopGlue::PlayAlertSound()
{
    if (m_services.sound && m_desktopSettings)
        ::PlayAlertSound(*m_services.sound, *m_desktopSettings, DataFolder().toStdString());
}

void DesktopGlue::ShowOptions()
{
    // m_hotKey is made after m_desktopSettings and needs it, so this one test covers both.
    if (!m_hotKey)
        return;
    if (!Form_Set)
        Form_Set = new TForm_Set(*m_desktopSettings, *m_hotKey, DataFolder(), &m_window);
    // The dialog object is reused, so its contents are refreshed before each showing.
    Form_Set->Fill();
    KeepAboveBoxOwner(*Form_Set);
    Form_Set->exec();
}
