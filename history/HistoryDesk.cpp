#include "history/HistoryDesk.h"

#include "controls/MsgDlg.h"
#include "history/Form_History.h"

#include <QTimer>

HistoryDesk::HistoryDesk(TPendingLog &pendingLog, std::function<QDate()> today, std::function<void()> quit,
                         QWidget *window)
    : m_today(std::move(today))
    , m_quit(std::move(quit))
    , m_history(static_cast<HistoryView &>(*this))
    , m_storeTimer(new QTimer(window))
    , m_pendingCheck(new QTimer(window))
    , m_keeper(m_history, pendingLog, static_cast<StoreTimer &>(*this))
    , m_viewer(std::make_unique<TForm_History>(m_history, window))
{
    m_storeTimer->setObjectName(QStringLiteral("Timer_Store"));
    m_storeTimer->setSingleShot(true);
    connect(m_storeTimer, &QTimer::timeout, this, [this] { m_keeper.StoreTimerFired(); });
    m_pendingCheck->setObjectName(QStringLiteral("Timer_PendingCheck"));
    m_pendingCheck->setSingleShot(true);
    m_pendingCheck->setInterval(0);
    connect(m_pendingCheck, &QTimer::timeout, this, [this] { m_keeper.PendingLogGrew(); });
}

HistoryDesk::~HistoryDesk() = default;

bool HistoryDesk::StorePendingLog()
{
    return m_keeper.StorePendingLog();
}

void HistoryDesk::PendingLogChanged()
{
    if (!m_pendingCheck->isActive())
        m_pendingCheck->start();
}

void HistoryDesk::N_HistroyClick()
{
    m_viewer->SetDate(m_today());
    if (!StorePendingLog())
        return;
    m_viewer->exec();
}

std::chrono::year_month_day HistoryDesk::Today() const
{
    const QDate today = m_today();
    return std::chrono::year {today.year()} / today.month() / today.day();
}

void HistoryDesk::ShowNotice(const std::string &text)
{
    QTimer::singleShot(0, this, [text = QString::fromStdString(text)] { ::ShowInfo(text); });
}

void HistoryDesk::ShowError(const std::string &text)
{
    ::ShowError(QString::fromStdString(text));
}

void HistoryDesk::QuitApplication()
{
    m_quit();
}

void HistoryDesk::Start(std::chrono::milliseconds interval)
{
    m_storeTimer->start(interval);
}

void HistoryDesk::Stop()
{
    m_storeTimer->stop();
}

bool HistoryDesk::IsActive() const
{
    return m_storeTimer->isActive();
}
