#include "history/HistoryDesk.h"

#include "controls/MsgDlg.h"
#include "history/Form_History.h"
#include "messaging/Transcript.h"

#include <QTimer>

#include <malloc.h>

namespace {

// A store of this much text gives its memory back once it is over.
constexpr std::size_t TrimAfterBytes = 1 << 20;

} // namespace

HistoryDesk::HistoryDesk(TPendingLog &pendingLog, std::function<QDate()> today, std::function<void()> quit,
                         QWidget *window)
    : m_today(std::move(today))
    , m_quit(std::move(quit))
    , m_history(static_cast<HistoryView &>(*this))
    , m_backgroundHistory(m_backgroundView)
    , m_storeTimer(new QTimer(window))
    , m_pendingCheck(new QTimer(window))
    , m_keeper(m_history, pendingLog, static_cast<StoreTimer &>(*this), static_cast<BackgroundStore &>(*this))
    , m_viewer(std::make_unique<TForm_History>([this](const std::string &key) { return ReadDay(key); }, window))
{
    m_storeTimer->setObjectName(QStringLiteral("Timer_Store"));
    m_storeTimer->setSingleShot(true);
    connect(m_storeTimer, &QTimer::timeout, this, [this] { m_keeper.StoreTimerFired(); });
    m_pendingCheck->setObjectName(QStringLiteral("Timer_PendingCheck"));
    m_pendingCheck->setSingleShot(true);
    m_pendingCheck->setInterval(0);
    connect(m_pendingCheck, &QTimer::timeout, this, [this] { m_keeper.PendingLogGrew(); });
}

HistoryDesk::~HistoryDesk()
{
    if (m_backgroundStore.valid())
        m_backgroundStore.wait();
}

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
    // A store that failed was told; the viewer shows what the file holds.
    StorePendingLog();
    KeepAboveBoxOwner(*m_viewer);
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

void HistoryDesk::Start(PendingLines lines)
{
    m_backgroundView.SetToday(Today());
    const unsigned store = ++m_backgroundStores;
    m_backgroundStore = std::async(std::launch::async, [this, store, lines = std::move(lines)]() mutable {
        const bool stored = m_backgroundHistory.AppendDayRecord(lines);
        m_backgroundBytes = lines.Bytes();
        lines = PendingLines();
        QMetaObject::invokeMethod(this, [this, store] { CollectBackgroundStore(store); }, Qt::QueuedConnection);
        return stored;
    });
}

bool HistoryDesk::Wait()
{
    if (m_backgroundStore.valid()) {
        m_backgroundStored = m_backgroundStore.get();
        m_backgroundView.Replay(*this);
    }
    return m_backgroundStored;
}

void HistoryDesk::CollectBackgroundStore(unsigned store)
{
    // The word of a store already waited for is late: another may run now.
    if (store != m_backgroundStores || !m_backgroundStore.valid())
        return;
    m_keeper.BackgroundStoreFinished(Wait());
    if (m_backgroundBytes >= TrimAfterBytes) {
        // A flood's lines, now stored and dropped, go back to the system
        // instead of waiting in the allocator.
        ::malloc_trim(0);
    }
}

std::string HistoryDesk::ReadDay(const std::string &key)
{
    m_keeper.FinishBackgroundStore();
    return m_history.ReadDayRecord(key);
}
