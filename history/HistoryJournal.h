#pragma once

#include "history/JournalFormat.h"
#include "history/PendingLogKeeper.h"
#include "history/Unit_History.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <sys/types.h>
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
// stored; the others are what the last run left. A store that failed leaves
// its storing journal: the next one adds the journal's lines to it.
//
// When the files cannot be written (a full disk, a read-only folder), the
// writer keeps what each of them should hold in memory, says so once, and
// writes them anew every RetryEvery until it can; a store is never held up
// by it.
class HistoryJournal final : public StoreJournal {
public:
    static constexpr std::chrono::milliseconds RetryEvery {3000};

    // Why lines cannot be kept on the disk, for the user; called on the
    // writer's thread, once until the files can be written again.
    using TroubleNotice = std::function<void(const std::string &why)>;

    explicit HistoryJournal(const std::string &historyFile, std::chrono::milliseconds retryEvery = RetryEvery);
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
    // and its whole records written anew in its place. The new files that
    // dead runs' stores left beside the history file and the journals go.
    Leftover ReadLeftover();
    // The store of the leftover is about to replace the history file by fd.
    bool LeftoverReplacing(int fd);
    // The leftover is stored: its journals go.
    void LeftoverStored();

    // Starts taking lines; trouble is told of lines that cannot be written.
    void Start(TroubleNotice trouble = {});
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
    // The writer's steps, without the lock: lines as taken into the journal;
    // the journal renamed to the storing journal, after the lines that came
    // before the store; the store record of the new history file; the
    // storing journal removed.
    void WriteLines(const std::string &records);
    void RenameForStore(const std::string &records);
    void NoteStore(const FileIdentity &stored);
    void RemoveStoring();
    // Appends records to the journal, created with its first line when new,
    // and syncs it; on failure the journal is cut back to its whole records.
    bool AppendToJournal(const std::string &records);
    // From now on the files' contents are kept in memory until they are
    // written anew; unwritten: records the journal should hold besides
    // what it holds.
    void KeepInMemory(const std::string &unwritten);
    // Writes the files as kept in memory; back to appending once done.
    void Settle();
    void TellTrouble(const std::string &why);
    // Lines up to upTo are written: what waited for them runs. With the lock,
    // which it leaves held.
    void Written(std::uint64_t upTo, std::unique_lock<std::mutex> &lock);
    void CloseJournal();
    void SyncFolder() const;
    bool AppendStoreRecord(const std::string &fileName, const FileIdentity &stored) const;
    // fileName replaced by a journal of the records; why when it could not be.
    std::string WriteAnew(const std::string &fileName, const std::string &records) const;
    // fileName gone, or no regular file that could be removed.
    bool Remove(const std::string &fileName) const;

    std::string m_historyFile;
    std::string m_journalFile;
    std::string m_storingFile;
    std::string m_folder;
    std::chrono::milliseconds m_retryEvery;
    std::vector<std::string> m_leftoverFiles;

    // Only the writer touches these. The journal's descriptor and the size
    // of its whole records.
    int m_fd = -1;
    off_t m_wholeSize = 0;
    // While the files could not be written: the records they should hold
    // (none: no storing journal), and when to try again.
    bool m_inMemory = false;
    std::optional<std::string> m_storingRecords;
    std::string m_journalRecords;
    std::chrono::steady_clock::time_point m_nextTry;
    bool m_troubleTold = false;
    TroubleNotice m_trouble;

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
    // The store record asked for by the store numbered m_noteAsked.
    FileIdentity m_noteIdentity;
    unsigned m_noteAsked = 0;
    unsigned m_noted = 0;
    std::thread m_writer;
};
