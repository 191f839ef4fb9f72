#pragma once

#include "history/JournalFormat.h"
#include "history/PendingLogKeeper.h"
#include "history/Unit_History.h"

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// The lines as day blocks: one per day, oldest day first, each in the
// pending log's text form, newest line first.
std::vector<DayBlock> DayBlocksOf(const std::vector<JournalLine> &lines);

// The pending log's lines on disk until they are stored, so that a killed
// program or a power cut loses none: history file + ".journal" takes every
// line as it comes, synced by a thread of its own within a second (lines
// that come meanwhile wait for the same sync, so a flood costs few); when a
// store begins, it is renamed to history file + ".journal.storing" and a new
// one takes the lines that follow. Just before the store's new history file
// takes the old one's place, a store record naming the new file is added to
// the storing journal; once the store is over that journal goes. At start,
// lines of a journal whose store record names the history file in place were
// stored; the others are what the last run left.
class HistoryJournal final : public StoreJournal {
public:
    explicit HistoryJournal(const std::string &historyFile);
    ~HistoryJournal() override;
    HistoryJournal(const HistoryJournal &) = delete;
    HistoryJournal &operator=(const HistoryJournal &) = delete;

    struct Leftover {
        // Oldest first.
        std::vector<JournalLine> lines;
        // Journals that held damage, under the names they were kept as.
        std::vector<std::string> keptAside;
        // A damaged journal could not be kept aside or mended.
        bool failed = false;
    };
    // What the last run left unstored; before Start. A journal cut by the
    // crash is cut back to its whole records; a damaged one is kept aside
    // and its whole records written anew in its place.
    Leftover ReadLeftover();
    // The store of the leftover is about to replace the history file by fd.
    bool LeftoverReplacing(int fd);
    // The leftover is stored: its journals go.
    void LeftoverStored();

    // Starts taking lines.
    void Start();
    // A line came into the pending log; returns at once.
    void Append(std::chrono::year_month_day date, std::string_view stamp, std::string_view text);

    // Runs done on the writer's thread once every line appended so far is
    // written and synced, or could not be; lines it waits for are written
    // at once, not gathered. At once, here, when the journal takes no lines.
    void WhenWritten(std::function<void()> done);

    unsigned BeginStore() override;
    bool Replacing(unsigned store, int fd) override;
    void Stored(unsigned store) override;

    const std::string &FileName() const { return m_journalFile; }

private:
    void WriteLoop();
    // Appends lines as taken to the journal, created with its first line
    // when new, and syncs it. Without the lock.
    // What cannot be written is not retried: the lines are still in memory.
    void WriteJournal(const std::string &taken);
    // Lines up to upTo are written: what waited for them runs. With the lock,
    // which it leaves held.
    void Written(std::uint64_t upTo, std::unique_lock<std::mutex> &lock);
    void CloseJournal();
    void SyncFolder() const;
    bool AppendStoreRecord(const std::string &fileName, int fd) const;
    // fileName replaced by a journal of lines.
    bool WriteAnew(const std::string &fileName, const std::vector<JournalLine> &lines) const;

    std::string m_historyFile;
    std::string m_journalFile;
    std::string m_storingFile;
    std::string m_folder;
    std::vector<std::string> m_leftoverFiles;

    // Only the writer touches the journal's descriptor.
    int m_fd = -1;

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_done;
    // Lines not yet written, and those of the journal to be renamed, as
    // taken.
    std::string m_pending;
    std::string m_closing;
    // Lines appended since start, those written, and those of m_closing.
    std::uint64_t m_appended = 0;
    std::uint64_t m_written = 0;
    std::uint64_t m_closingUpTo = 0;
    // What waits for lines to be written, with the count it waits for.
    std::vector<std::pair<std::uint64_t, std::function<void()>>> m_waiters;
    bool m_started = false;
    bool m_stop = false;
    // Lines taken since the last renaming.
    bool m_linesSinceRename = false;
    unsigned m_renameAsked = 0;
    unsigned m_renamed = 0;
    unsigned m_removeAsked = 0;
    unsigned m_removed = 0;
    std::thread m_writer;
};
