#pragma once

#include "history/PendingLogKeeper.h"
#include "history/Unit_History.h"

#include <QDate>
#include <QObject>

#include <functional>
#include <future>
#include <memory>

class QTimer;
class QWidget;
class TForm_History;
class TPendingLog;

// The history as the main window uses it: the history file, the stores of
// the pending log (asked for, and the periodic ones on a thread of their own)
// and the viewer. Owned by the main window, whose child the viewer is.
class HistoryDesk final : public QObject, private HistoryView, private StoreTimer, private BackgroundStore {
    Q_OBJECT
public:
    // today: the date blocks are filed under; quit ends the program without
    // asking. The viewer and the timers are window's children.
    HistoryDesk(TPendingLog &pendingLog, std::function<QDate()> today, std::function<void()> quit, QWidget *window);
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

    TForm_History *viewer() const { return m_viewer.get(); }

private:
    // HistoryView: the boxes and the end of the program.
    std::chrono::year_month_day Today() const override;
    void ShowNotice(const std::string &text) override;
    void ShowError(const std::string &text) override;
    void QuitApplication() override;

    // StoreTimer: the periodic store's timer.
    void Start(std::chrono::milliseconds interval) override;
    void Stop() override;
    bool IsActive() const override;

    // BackgroundStore: the periodic stores, on their own thread with their
    // own history file, which nothing else touches while one runs.
    void Start(PendingLines lines) override;
    bool Wait() override;
    // The periodic store numbered store is over: its outcome goes to the
    // keeper.
    void CollectBackgroundStore(unsigned store);

    // The viewer's reading: after the periodic store, so the file is the
    // program's alone.
    std::string ReadDay(const std::string &key);

    std::function<QDate()> m_today;
    std::function<void()> m_quit;
    THistoryFile m_history;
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
    std::unique_ptr<TForm_History> m_viewer;
    // Last, so a running store is waited for before anything it uses goes.
    std::future<bool> m_backgroundStore;
};
