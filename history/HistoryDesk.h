#pragma once

#include "history/HistoryJournal.h"
#include "history/PendingLogKeeper.h"
#include "history/StoredHistory.h"
#include "history/Unit_History.h"
#include "messaging/Transcript.h"

#include <QDate>
#include <QObject>

#include <functional>
#include <future>
#include <memory>
#include <optional>

class QTimer;
class QWidget;
class TForm_History;

// The history as the main window uses it: the history file, the stores of
// the pending log (asked for, and the periodic ones on a thread of their own),
// the journal that keeps the pending log's lines until they are stored, and
// the viewer. Owned by the main window, whose child the viewer is.
class HistoryDesk final : public QObject,
                          private HistoryView,
                          private StoreTimer,
                          private BackgroundStore,
                          private PendingLogWitness {
    Q_OBJECT
public:
    // today: the date blocks are filed under. The viewer and the timers are
    // window's children; the viewer
    // is made when first shown, so that the start does not wait for it.
    // Lines a killed run left in the journal are stored first, under the
    // days they came in, and the user is told how many.
    HistoryDesk(TPendingLog &pendingLog, std::function<QDate()> today, QWidget *window);
    ~HistoryDesk() override;

    // Stores the pending log as today's newest block and drops the lines
    // stored, after the periodic store if one runs; false when that failed
    // (the lines then wait for the next store).
    bool StorePendingLog();
    // Lines were added to the pending log: checked once the current event is
    // over, so a burst of lines is looked at once.
    void PendingLogChanged();
    // Stores the pending log and shows the viewer on today, modally.
    void N_HistroyClick();
    // Runs done on this thread once the lines added so far are in the
    // journal on disk (at once when there is no journal).
    void WhenLinesKept(std::function<void()> done);

private:
    // HistoryView: the boxes and the end of the program.
    std::chrono::year_month_day Today() const override;
    void ShowNotice(const std::string &text) override;
    void ShowError(const std::string &text) override;

    // StoreTimer: the periodic store's timer.
    void Start(std::chrono::milliseconds interval) override;
    void Stop() override;
    bool IsActive() const override;

    // BackgroundStore: the periodic stores, on their own thread with their
    // own history file, which nothing else touches while one runs.
    void Start(PendingLines lines, BeforeReplace beforeReplace) override;
    bool Wait() override;
    // The periodic store numbered store is over: its outcome goes to the
    // keeper.
    void CollectBackgroundStore(unsigned store);

    // The viewer's reading, beside the window, once the stores asked for
    // so far are over, so that the day holds the lines that waited.
    DayReading ReadDay(const std::string &key);
    // Ready once no store runs or is to follow.
    std::shared_future<void> StoresOver();
    // Readers waiting for the stores to be over go on.
    void LetReadersGo();

    // PendingLogWitness: every line goes into the journal with its day.
    void LineAdded(std::string_view lineText, std::string_view stamp) override;
    // The day of a line stamped stamp, taken again when the stamp changes.
    std::chrono::year_month_day DayOfLine(std::string_view stamp);
    // Stores what a killed run left in the journal, then starts it.
    void RecoverJournal();
    // Lines cannot be written into the journal; told once until they can.
    void ShowJournalTrouble(const std::string &why);

    std::function<QDate()> m_today;
    TPendingLog &m_pendingLog;
    THistoryFile m_history;
    HistoryJournal m_journal;
    std::string m_lastStamp;
    std::chrono::year_month_day m_lastDay;
    std::chrono::steady_clock::time_point m_lastDayTaken;
    RecordedHistoryView m_backgroundView;
    THistoryFile m_backgroundHistory;
    bool m_backgroundStored = true;
    // The size of the text the last periodic store took.
    std::size_t m_backgroundBytes = 0;
    // The number of the store started last.
    unsigned m_backgroundStores = 0;
    QTimer *m_storeTimer;
    QTimer *m_pendingCheck;
    PendingLogKeeper m_keeper;
    QWidget *m_window;
    std::unique_ptr<TForm_History> m_viewer;
    // After the viewer: gone before it, so no reader it waits for waits on.
    std::optional<std::promise<void>> m_storesOver;
    std::shared_future<void> m_storesOverFuture;
    // Last, so a running store is waited for before anything it uses goes.
    std::future<bool> m_backgroundStore;
};
