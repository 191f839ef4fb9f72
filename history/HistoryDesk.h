#pragma once

#include "history/PendingLogKeeper.h"
#include "history/Unit_History.h"

#include <QDate>
#include <QObject>

#include <functional>
#include <memory>

class QTimer;
class QWidget;
class TForm_History;
class TPendingLog;

// The history as the main window uses it: the history file, the stores of
// the pending log (asked for, and the periodic ones) and the viewer.
// Owned by the main window, whose child the viewer is.
class HistoryDesk final : public QObject, private HistoryView, private StoreTimer {
    Q_OBJECT
public:
    // today: the date blocks are filed under; quit ends the program without
    // asking. The viewer and the timers are window's children.
    HistoryDesk(TPendingLog &pendingLog, std::function<QDate()> today, std::function<void()> quit, QWidget *window);
    ~HistoryDesk() override;

    // Stores the pending log as today's newest block and drops the lines
    // stored; false when that failed (the program is then quitting).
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

    std::function<QDate()> m_today;
    std::function<void()> m_quit;
    THistoryFile m_history;
    QTimer *m_storeTimer;
    QTimer *m_pendingCheck;
    PendingLogKeeper m_keeper;
    std::unique_ptr<TForm_History> m_viewer;
};
