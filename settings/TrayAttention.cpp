/*
 * Keeps the tray icon and, while the timer runs, alternates it between the application picture and
 * a blank one. BlinkTrayIcon flips TrayBlinkPhase at a tick, and StopBlinking restores the resting
 * state. Adding, stopping and problem reports share the resting tip, m_normalTip.
 */
#include "settings/TrayAttention.h"

TrayAttention::TrayAttention(TrayService &tray, BlinkTimer &timer)
    : m_tray(tray)
    , m_timer(timer)
{
}

void TrayAttention::AddTrayIcon()
{
    m_tray.Add(TrayService::Icon::Application, m_normalTip);
}

void TrayAttention::RemoveTrayIcon()
{
    m_tray.Remove();
}

bool TrayAttention::StartBlinking()
{
    if (!m_tray.IsAvailable())
        return false;
    if (!m_timer.IsActive())
        m_timer.Start();
    return true;
}

void TrayAttention::BlinkTrayIcon()
{
    TrayService::Icon icon = TrayService::Icon::Blank;
    if (TrayBlinkPhase == 0) {
        icon = TrayService::Icon::Application;
        TrayBlinkPhase = 1;
    } else {
        TrayBlinkPhase = 0;
    }
    m_tray.Modify(icon, BlinkTip);
}

void TrayAttention::StopBlinking()
{
    m_timer.Stop();
    m_tray.Modify(TrayService::Icon::Application, m_normalTip);
}

void TrayAttention::SetProblem(const std::string &problem)
{
    m_normalTip = problem.empty() ? NormalTip : NormalTip + "：" + problem;
    // During blinking the new tip only waits in m_normalTip, and StopBlinking shows it.
    if (!m_timer.IsActive())
        m_tray.Modify(TrayService::Icon::Application, m_normalTip);
}

bool TrayAttention::CanHide() const
{
    return m_tray.IsAvailable();
}
