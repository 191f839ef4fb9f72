#pragma once

#include "platform/ReplaceFile.h"

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>

class PendingLines;
class THistoryFile;
class TPendingLog;

// The timer of the periodic store, as the keeper sees it: one shot.
class StoreTimer {
public:
    virtual ~StoreTimer() = default;
    virtual void Start(std::chrono::milliseconds interval) = 0;
    virtual void Stop() = 0;
    virtual bool IsActive() const = 0;
};

// Runs the periodic stores away from the keeper's thread, one at a time, so
// that a large history file never holds up the window.
class BackgroundStore {
public:
    virtual ~BackgroundStore() = default;
    // Starts storing lines as today's newest block, telling beforeReplace of
    // the new file. Once it is over, the keeper's BackgroundStoreFinished is
    // called on the keeper's thread.
    virtual void Start(PendingLines lines, BeforeReplace beforeReplace) = 0;
    // Waits until the store started last is over (at once when it was) and
    // tells what the store had to tell; whether it succeeded.
    virtual bool Wait() = 0;
};

// Keeps the pending log's lines on disk until they are stored.
class StoreJournal {
public:
    virtual ~StoreJournal() = default;
    // A store of every line taken so far begins; what to name it by below
    // (0: there were no lines).
    virtual unsigned BeginStore() = 0;
    // The store's new history file is about to take the old one's place;
    // false when that cannot be noted, and the store then fails. Any thread.
    virtual bool Replacing(unsigned store, int fd) = 0;
    // The store succeeded: its lines leave the journal.
    virtual void Stored(unsigned store) = 0;
};

// Keeps the pending log from growing without bound or dying with the
// program: besides the stores its callers ask for (exit, viewer), it is
// stored in the background as soon as it passes StoreAboveLines lines, and
// at the latest LongestWait after a line came into an empty log. No timer
// runs while the log is empty. Lines leave the log only once they are stored.
//
// Every store rewrites the whole file, which takes long once the file is
// large; under a flood back-to-back stores would take a core from the
// window. So after a store that took longer than QuickStore the keeper rests
// RestPerStore times as long as the store took before the next store past
// the limit: slow stores take at most a tenth of the time.
class PendingLogKeeper {
public:
    using Clock = std::chrono::steady_clock;

    static constexpr std::size_t StoreAboveLines = 1000;
    static constexpr std::chrono::minutes LongestWait {5};
    static constexpr std::chrono::milliseconds QuickStore {50};
    static constexpr int RestPerStore = 9;
    // After a store failed, the next periodic one waits this long: a full
    // disk or a read-only folder fails at once, and the lines are stored
    // within seconds of the space coming back.
    static constexpr std::chrono::seconds RetryAfterFailure {3};

    // now: the clock the stores are timed with.
    PendingLogKeeper(THistoryFile &history, TPendingLog &pendingLog, StoreTimer &timer, BackgroundStore &background,
                     std::function<Clock::time_point()> now = &Clock::now);

    // The journal told of every store from now on.
    void SetJournal(StoreJournal &journal) { m_journal = &journal; }

    // Stores the whole pending log as today's newest block, after the
    // background store if one runs, and drops the lines stored. False when a
    // store failed; the lines then stay and are tried again later.
    bool StorePendingLog();
    // Waits for the background store, if one runs, and drops its lines; no
    // store follows it. False when a store failed.
    bool FinishBackgroundStore();
    // Stores the whole pending log in the background now, or once the
    // store that runs is over (then with the lines that came meanwhile).
    void StoreSoon();
    // A background store runs or is to follow the one that runs.
    bool Storing() const { return m_backgroundLines.has_value() || m_storeAgain; }
    // Lines were added to the pending log.
    void PendingLogGrew();
    // The timer ran out: LongestWait or a rest is over.
    void StoreTimerFired();
    // The background store is over; ok: it succeeded.
    void BackgroundStoreFinished(bool ok);

private:
    bool MayStartStore() const;
    void StartBackgroundStore();
    // The journal's part of a store.
    unsigned BeginJournalStore();
    BeforeReplace JournalReplacing(unsigned store);
    void JournalStored(unsigned store);
    // A store of count lines that began at started succeeded.
    void StoreDone(Clock::time_point started, std::size_t count);
    // Sets the timer for the lines still waiting.
    void PlanNextStore(Clock::time_point now);
    // Makes sure the timer runs out no later than deadline.
    void WakeBy(Clock::time_point now, Clock::time_point deadline);

    THistoryFile &m_history;
    TPendingLog &m_pendingLog;
    StoreTimer &m_timer;
    BackgroundStore &m_background;
    std::function<Clock::time_point()> m_now;
    StoreJournal *m_journal = nullptr;
    // The journal's number of the background store.
    unsigned m_backgroundJournalStore = 0;
    // Before then, a log past the limit waits.
    Clock::time_point m_restUntil;
    // When the running timer runs out.
    Clock::time_point m_timerDeadline;
    // The lines the background store takes, while it runs, and its start.
    std::optional<std::size_t> m_backgroundLines;
    Clock::time_point m_backgroundStarted;
    // A store runs on this thread (boxes it opens let events in).
    bool m_storingHere = false;
    // StoreSoon was asked while the background store ran.
    bool m_storeAgain = false;
    // A store failed: the lines wait for the next one.
    void StoreFailed();

};
