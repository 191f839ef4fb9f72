/*
 * Joins the chat window's history pieces. Lines added to the pending log are handed to the journal
 * as they come, stores carry them into the history file, either in the caller's own call or on a
 * std::async thread, and the viewer reads days from that file. Work done on other threads reports
 * back through queued calls, so the keeper, the timers and the boxes are used on the window's
 * thread. Readers that must see the waiting lines hold a shared future, which is released once no
 * store runs or is to follow.
 */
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

// The casts name one private base each. The keeper is built from references to members, so those
// it is given must stay declared before it in the class.
HistoryDesk::HistoryDesk(TPendingLog &pendingLog, std::function<QDate()> today, QWidget *window)
    : m_today(std::move(today))
    , m_pendingLog(pendingLog)
    , m_history(static_cast<HistoryView &>(*this))
    , m_journal(THistoryFile::DefaultHistoryFile)
    , m_backgroundHistory(m_backgroundView)
    , m_storeTimer(new QTimer(window))
    , m_pendingCheck(new QTimer(window))
    , m_keeper(m_history, pendingLog, static_cast<StoreTimer &>(*this), static_cast<BackgroundStore &>(*this))
    , m_window(window)
{
    m_backgroundHistory.ShareFailureNotice(m_history);
    m_storeTimer->setObjectName(QStringLiteral("Timer_Store"));
    m_storeTimer->setSingleShot(true);
    connect(m_storeTimer, &QTimer::timeout, this, [this] { m_keeper.StoreTimerFired(); });
    m_pendingCheck->setObjectName(QStringLiteral("Timer_PendingCheck"));
    m_pendingCheck->setSingleShot(true);
    m_pendingCheck->setInterval(0);
    connect(m_pendingCheck, &QTimer::timeout, this, [this] { m_keeper.PendingLogGrew(); });
    // Last, since it may store lines and connect the keeper and the pending log to the journal.
    RecoverJournal();
}

HistoryDesk::~HistoryDesk()
{
    // The log is only referred to here, so it must stop calling LineAdded before this object goes.
    m_pendingLog.SetWitness(nullptr);
    if (m_backgroundStore.valid())
        m_backgroundStore.wait();
    LetReadersGo();
}

bool HistoryDesk::StorePendingLog()
{
    const bool stored = m_keeper.StorePendingLog();
    // Also after a failed store: the readers then show what the file holds.
    LetReadersGo();
    return stored;
}

void HistoryDesk::PendingLogChanged()
{
    // A check already due will see these lines too.
    if (!m_pendingCheck->isActive())
        m_pendingCheck->start();
}

void HistoryDesk::N_HistroyClick()
{
    if (!m_viewer)
        m_viewer = std::make_unique<TForm_History>(
            [this](const std::string &key) { return ReadDay(key); },
            [](const std::string &text) { return SearchHistory(THistoryFile::DefaultHistoryFile, text); }, m_window);
    // The date and the store come before exec: showing the window reads the picked day, and that
    // reading asks the keeper whether a store is under way.
    m_viewer->SetDate(m_today());
    // Beside the window: a large file takes long to store. The viewer reads
    // the day once it is over; a store that failed was told, and the viewer
    // shows what the file holds.
    m_keeper.StoreSoon();
    KeepAboveBoxOwner(*m_viewer);
    m_viewer->exec();
}

void HistoryDesk::WhenLinesKept(std::function<void()> done)
{
    // The journal may call back on its writer's thread; the queued call brings done to this one,
    // and never inside the caller's own call.
    m_journal.WhenWritten([this, done = std::move(done)]() mutable {
        QMetaObject::invokeMethod(this, std::move(done), Qt::QueuedConnection);
    });
}

std::chrono::year_month_day HistoryDesk::Today() const
{
    // QDate and std::chrono both count months and days from 1, so the numbers pass unchanged. A
    // null QDate gives 0/0/0, which is not ok().
    const QDate today = m_today();
    return std::chrono::year {today.year()} / today.month() / today.day();
}

void HistoryDesk::ShowNotice(const std::string &text)
{
    // The box waits for the event loop, so it never opens in the middle of the caller, such as the
    // constructor.
    QTimer::singleShot(0, this, [text = QString::fromStdString(text)] { ::ShowInfo(text); });
}

void HistoryDesk::ShowError(const std::string &text)
{
    ::ShowError(QString::fromStdString(text));
}

void HistoryDesk::Start(std::chrono::milliseconds interval)
{
    // The timer is single-shot: one start gives one StoreTimerFired, and starting it again while
    // it runs begins the interval anew.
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

void HistoryDesk::Start(PendingLines lines, BeforeReplace beforeReplace)
{
    // The date is asked for here because m_today belongs to the window's thread.
    m_backgroundView.SetToday(Today());
    const unsigned store = ++m_backgroundStores;
    // Assigning over a std::async future that still runs would block the window until that store
    // ends.
    m_backgroundStore = std::async(std::launch::async, [this, store, lines = std::move(lines),
                                                        beforeReplace = std::move(beforeReplace)]() mutable {
        const bool stored = m_backgroundHistory.AppendDayRecord(lines, beforeReplace);
        m_backgroundBytes = lines.Bytes();
        // Frees the text before the window's thread is told.
        lines = PendingLines();
        // Queued before the result is returned, so the call can arrive slightly early; get() in
        // Wait then waits out the rest.
        QMetaObject::invokeMethod(this, [this, store] { CollectBackgroundStore(store); }, Qt::QueuedConnection);
        return stored;
    });
}

bool HistoryDesk::Wait()
{
    if (m_backgroundStore.valid()) {
        // get() empties the future, so the outcome is kept and a second Wait gives the same
        // answer; before the first store it is true.
        m_backgroundStored = m_backgroundStore.get();
        m_backgroundView.Replay(*this);
    }
    return m_backgroundStored;
}

// If store 3 was already waited for and store 4 runs, the late word of 3 differs from 4 and is
// dropped.
void HistoryDesk::CollectBackgroundStore(unsigned store)
{
    // The word of a store already waited for is late: another may run now.
    if (store != m_backgroundStores || !m_backgroundStore.valid())
        return;
    m_keeper.BackgroundStoreFinished(Wait());
    // When another store follows at once, readers go on waiting for it.
    if (!m_keeper.Storing())
        LetReadersGo();
    if (m_backgroundBytes >= TrimAfterBytes) {
        // A flood's lines, now stored and dropped, go back to the system
        // instead of waiting in the allocator.
        ::malloc_trim(0);
    }
}

DayReading HistoryDesk::ReadDay(const std::string &key)
{
    // Must be called on the window's thread, as it asks the keeper; the function returned holds
    // only copies and leaves the desk alone.
    return {{}, [storesOver = StoresOver(), key] {
                storesOver.wait();
                return ReadDayBeside(THistoryFile::DefaultHistoryFile, key);
            }};
}

std::shared_future<void> HistoryDesk::StoresOver()
{
    if (!m_keeper.Storing()) {
        std::promise<void> over;
        over.set_value();
        return over.get_future().share();
    }
    // A promise gives its future once, so the first reader makes the pair and later ones share it.
    if (!m_storesOver) {
        m_storesOver.emplace();
        m_storesOverFuture = m_storesOver->get_future().share();
    }
    return m_storesOverFuture;
}

void HistoryDesk::LetReadersGo()
{
    if (m_storesOver)
        m_storesOver->set_value();
    // A promise can be set once only; the next reader to wait makes a new one.
    m_storesOver.reset();
}

void HistoryDesk::LineAdded(std::string_view lineText, std::string_view stamp)
{
    // The day is fixed on arrival, so a line recovered tomorrow is still filed under today.
    m_journal.Append(DayOfLine(stamp), stamp, lineText);
}

std::chrono::year_month_day HistoryDesk::DayOfLine(std::string_view stamp)
{
    // Lines of a flood share their second: the date is asked once for them.
    const auto now = std::chrono::steady_clock::now();
    // The same stamp seen again after a second or more has the date asked anew.
    if (stamp != m_lastStamp || now - m_lastDayTaken >= std::chrono::seconds(1)) {
        m_lastDay = Today();
        m_lastStamp = stamp;
        m_lastDayTaken = now;
    }
    return m_lastDay;
}

void HistoryDesk::ShowJournalTrouble(const std::string &why)
{
    ::ShowError(QString::fromStdString("聊天记录暂时无法保存：" + why
                                       + "\n新的聊天记录先留在内存中，程序每隔几秒再试一次，能写入时全部保存；"
                                         "在此之前程序若被强制结束，这些记录会丢失。"));
}

// The order is read, store, remove, start. The early returns leave the journal unstarted and
// unconnected, so new lines cannot mix with files still holding old ones.
void HistoryDesk::RecoverJournal()
{
    HistoryJournal::Leftover leftover = m_journal.ReadLeftover();
    for (const std::string &kept : leftover.keptAside)
        ShowNotice("历史记录日志文件 " + m_journal.FileName() + " 已损坏，无法全部读取。原文件已另存为 " + kept + "。");
    if (leftover.failed) {
        // A journal that could not be mended or kept aside is left alone.
        ShowNotice("历史记录日志文件 " + m_journal.FileName()
                   + " 已损坏，且无法另存。本次运行的聊天记录只在存入历史记录后才会保留。");
        return;
    }
    if (!leftover.lines.empty()) {
        // The callback notes the new history file in the leftover journals, so dying before
        // LeftoverStored does not store the lines twice.
        const bool stored = m_history.StoreDayBlocks(DayBlocksOf(leftover.lines),
                                                     [this](int fd) { return m_journal.LeftoverReplacing(fd); });
        if (!stored) {
            // The failure was told; the lines wait in the journal for the
            // next start, and this run's lines only in memory.
            ShowNotice("上次程序没有正常退出，日志中的 " + std::to_string(leftover.lines.size())
                       + " 行聊天记录暂时无法存入历史记录，已留在日志文件 " + m_journal.FileName()
                       + " 中，下次启动时再试。本次运行的聊天记录暂时只留在内存中，存入历史记录后才会保留。");
            return;
        }
        m_journal.LeftoverStored();
        ShowNotice("上次程序没有正常退出。已从日志中恢复 " + std::to_string(leftover.lines.size())
                   + " 行聊天记录，存入了历史记录。");
    }
    // The notice is called on the writer's thread, hence the queued call with its own copy of why.
    m_journal.Start([this](const std::string &why) {
        QMetaObject::invokeMethod(this, [this, why] { ShowJournalTrouble(why); }, Qt::QueuedConnection);
    });
    m_keeper.SetJournal(m_journal);
    m_pendingLog.SetWitness(this);
}
