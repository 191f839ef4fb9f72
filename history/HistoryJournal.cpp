/*
 * Keeps chat lines on disk until the history file holds them. Append only collects lines under the
 * mutex; one writer thread makes them records and syncs them into the journal. A store calls
 * BeginStore, Replacing and Stored in turn: the journal is renamed to the storing file, gets the
 * identity of the new history file, and is removed. When the disk fails, the contents of both
 * files are held in memory and written anew by Settle until that works. ReadLeftover,
 * LeftoverReplacing and LeftoverStored deal with an earlier run's files and belong before Start.
 */
#include "history/HistoryJournal.h"

#include "platform/KeepAside.h"
#include "platform/ReplaceFile.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <algorithm>
#include <map>
#include <utility>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// How long the writer waits for more lines before it syncs those it has.
constexpr std::chrono::milliseconds GatherLines {200};
// Nice values run from -20 to 19, a higher one yielding more to others.
constexpr int WriterNice = 10;

// The whole file; none when it is missing or unreadable.
bool ReadWhole(const std::string &fileName, std::string &bytes)
{
    const int fd = open(fileName.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    bytes.clear();
    char buffer[65536];
    ssize_t n = 0;
    // Only the end of the file leaves n at 0; an error leaves it negative and the result false,
    // with bytes perhaps partly filled. A file of 70000 bytes typically comes as 65536, 4464 and
    // 0.
    while ((n = read(fd, buffer, sizeof buffer)) != 0) {
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            break;
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
    close(fd);
    return n == 0;
}

std::string FolderOf(const std::string &fileName)
{
    // "a/b" gives "a", "/b" gives "/" and "b" gives ".".
    const auto slash = fileName.rfind('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : fileName.substr(0, slash);
}

// The lines before the last store record that names the history file in
// place were stored.
std::size_t StoredLines(const JournalReading &reading, const FileIdentity &history)
{
    std::size_t stored = 0;
    if (history == FileIdentity {})
        return stored;
    // With 10 lines and a record after the sixth naming the present history file, 6 are stored and
    // 4 are not. A record naming another file counts for nothing: that store's file is not the one
    // in place.
    for (const JournalReading::Store &store : reading.stores) {
        if (store.stored == history)
            stored = std::max(stored, store.linesBefore);
    }
    return stored;
}

// A line as taken on the window's thread: the day, the stamp and the text
// with their sizes, to be made a record by the writer, away from the window.
void AppendTaken(std::chrono::year_month_day date, std::string_view stamp, std::string_view text, std::string &out)
{
    // Layout: 4 bytes of year, one each for month, day and stamp size, the stamp, 4 bytes of text
    // size, the text. A stamp of 8 bytes and a text of 5 take 4+3+8+4+5 = 24. The machine's own
    // byte order will do, as the bytes are read back only in this process.
    const std::int32_t year = static_cast<int>(date.year());
    const std::uint32_t size = static_cast<std::uint32_t>(text.size());
    const char head[3] = {static_cast<char>(static_cast<unsigned>(date.month())),
                          static_cast<char>(static_cast<unsigned>(date.day())),
                          static_cast<char>(std::min<std::size_t>(stamp.size(), 255))};
    out.append(reinterpret_cast<const char *>(&year), sizeof year).append(head, 3);
    // Cut at 255 as the size byte is, so that the two agree.
    out.append(stamp.substr(0, 255));
    out.append(reinterpret_cast<const char *>(&size), sizeof size).append(text);
}

// The journal's records of lines as taken.
std::string RecordsOf(std::string_view taken)
{
    std::string records;
    records.reserve(taken.size() + taken.size() / 4);
    std::string payload;
    // Nothing checks the sizes: taken must hold whole entries made by AppendTaken.
    while (!taken.empty()) {
        std::int32_t year = 0;
        std::memcpy(&year, taken.data(), sizeof year);
        const auto month = static_cast<unsigned char>(taken[4]);
        const auto day = static_cast<unsigned char>(taken[5]);
        // Through unsigned char, since a size of 200 would read as -56 where char is signed.
        const auto stampSize = static_cast<unsigned char>(taken[6]);
        const std::string_view stamp = taken.substr(7, stampSize);
        std::uint32_t size = 0;
        // Copied rather than cast, as the size may lie at an odd offset: after a stamp of 8 bytes
        // it starts at 15.
        std::memcpy(&size, taken.data() + 7 + stampSize, sizeof size);
        const std::string_view text = taken.substr(7 + stampSize + sizeof size, size);
        AppendLineRecord(std::chrono::year {year} / month / day, stamp, text, payload, records);
        taken.remove_prefix(7 + stampSize + sizeof size + size);
    }
    return records;
}

// The records of lines, as the journal holds them after its first line.
std::string EncodedRecords(const std::vector<JournalLine> &lines)
{
    std::string records;
    for (const JournalLine &line : lines)
        records += EncodeLineRecord(line);
    return records;
}

// The whole records of a journal file; none when it is missing or of
// another form.
std::string WholeRecords(const std::string &fileName)
{
    std::string bytes;
    if (!ReadWhole(fileName, bytes) || !bytes.starts_with(JournalFirstLine))
        return {};
    const std::size_t whole = ReadJournal(bytes).wholeBytes;
    // The first line is left off because WriteAnew puts it back, and anything after the last whole
    // record is dropped.
    return bytes.substr(JournalFirstLine.size(), whole - JournalFirstLine.size());
}

// For the user: what could not be done to which file, and why.
std::string FileError(const std::string &what, const std::string &fileName, int error)
{
    return what + " " + AbsolutePath(fileName) + "（" + FileErrorReason(error) + "）";
}

} // namespace

std::vector<DayBlock> DayBlocksOf(const std::vector<JournalLine> &lines)
{
    // Walked from the end, so each day's newest line comes first: A at 10:00 and B at 10:01 give
    // B, then A. The map puts the days themselves in ascending order.
    std::map<std::chrono::year_month_day, std::string> days;
    for (auto line = lines.rbegin(); line != lines.rend(); ++line)
        days[line->date].append("(").append(line->stamp).append(")\r\n").append(line->text).append("\r\n");
    std::vector<DayBlock> blocks;
    for (auto &[date, text] : days)
        blocks.push_back({DayKey(date), std::move(text)});
    return blocks;
}

// For a history file "h" the names are "h.journal" and "h.journal.storing". All share one folder,
// so the journal can be renamed in place and one SyncFolder covers them. Nothing is opened yet.
HistoryJournal::HistoryJournal(const std::string &historyFile, std::chrono::milliseconds retryEvery)
    : m_historyFile(historyFile)
    , m_journalFile(historyFile + ".journal")
    , m_storingFile(historyFile + ".journal.storing")
    , m_folder(FolderOf(historyFile))
    , m_retryEvery(retryEvery)
{
}

HistoryJournal::~HistoryJournal()
{
    {
        // Set under the mutex, so the writer cannot miss it between its check and its sleep. It
        // finishes what was asked for and what is pending before it ends.
        const std::lock_guard lock(m_mutex);
        m_stop = true;
    }
    m_wake.notify_all();
    if (m_writer.joinable())
        m_writer.join();
    CloseJournal();
}

HistoryJournal::Leftover HistoryJournal::ReadLeftover()
{
    // The new files the last run's stores were writing when it died.
    for (const std::string &fileName : {m_historyFile, m_journalFile, m_storingFile})
        RemoveLeftTemporaries(fileName);
    Leftover leftover;
    const FileIdentity history = IdentityOf(m_historyFile);
    // The storing file first, as its lines are the older ones.
    for (const std::string &fileName : {m_storingFile, m_journalFile}) {
        std::string bytes;
        if (!ReadWhole(fileName, bytes))
            continue;
        const JournalReading reading = ReadJournal(bytes);
        const std::size_t stored = StoredLines(reading, history);
        std::vector<JournalLine> unstored(reading.lines.begin() + static_cast<std::ptrdiff_t>(stored),
                                          reading.lines.end());
        if (reading.end == JournalReading::End::Damaged) {
            // The damaged file is kept for the user, and the lines still readable but not stored
            // go into a new journal of the same name, where LeftoverReplacing can add its record.
            const KeptAside kept = KeepFileAside(fileName);
            if (kept.outcome != KeptAside::Outcome::Kept) {
                leftover.failed = true;
                continue;
            }
            leftover.keptAside.push_back(kept.keptName);
            if (!unstored.empty() && !WriteAnew(fileName, EncodedRecords(unstored)).empty()) {
                leftover.failed = true;
                continue;
            }
        } else if (unstored.empty()) {
            // Nothing here is left to store, for instance when the last run died after replacing
            // the history file but before removing this journal.
            unlink(fileName.c_str());
            continue;
        } else if (reading.end == JournalReading::End::CutTail
                   && truncate(fileName.c_str(), static_cast<off_t>(reading.wholeBytes)) != 0) {
            // With its torn end still in place, a store record added to the file would follow half
            // a record.
            leftover.failed = true;
            continue;
        }
        if (unstored.empty())
            continue;
        m_leftoverFiles.push_back(fileName);
        leftover.lines.insert(leftover.lines.end(), std::make_move_iterator(unstored.begin()),
                              std::make_move_iterator(unstored.end()));
    }
    SyncFolder();
    return leftover;
}

// Called with the new history file open as fd. If the program dies before that file is in place,
// the identities differ and the next start stores the lines; if it dies after, they match and the
// lines are skipped.
bool HistoryJournal::LeftoverReplacing(int fd)
{
    for (const std::string &fileName : m_leftoverFiles) {
        if (!AppendStoreRecord(fileName, IdentityOf(fd)))
            return false;
    }
    return true;
}

void HistoryJournal::LeftoverStored()
{
    // Only once the history file holds the lines, as these files are their other copy.
    for (const std::string &fileName : m_leftoverFiles)
        unlink(fileName.c_str());
    m_leftoverFiles.clear();
    SyncFolder();
}

void HistoryJournal::Start(TroubleNotice trouble)
{
    const std::lock_guard lock(m_mutex);
    // A second call changes nothing: the first notice and thread stay.
    if (m_started)
        return;
    m_started = true;
    m_trouble = std::move(trouble);
    m_writer = std::thread([this] { WriteLoop(); });
}

void HistoryJournal::Append(std::chrono::year_month_day date, std::string_view stamp, std::string_view text)
{
    // Without a writer nothing would ever empty m_pending.
    if (!m_started)
        return;
    bool wasIdle = false;
    {
        const std::lock_guard lock(m_mutex);
        // Only the line that ends an empty m_pending wakes the writer; those after it in a burst
        // join the same batch.
        wasIdle = m_pending.empty();
        AppendTaken(date, stamp, text, m_pending);
        ++m_appended;
        m_linesSinceRename = true;
    }
    if (wasIdle)
        m_wake.notify_one();
}

// Gives the store its number, or 0 when there is nothing to note; Replacing and Stored ignore 0.
// If store 3 failed, m_renameAsked is 3 and m_removeAsked still below it, so the next store gets
// number 4 even without new lines.
unsigned HistoryJournal::BeginStore()
{
    unsigned store = 0;
    {
        const std::lock_guard lock(m_mutex);
        // Without new lines a store has nothing to note, unless the last
        // store failed: its lines wait in the storing journal.
        if (!m_started || (!m_linesSinceRename && m_removeAsked == m_renameAsked))
            return 0;
        // Added to, not replaced: the lines of an earlier store may still wait here for the
        // writer.
        m_closing += m_pending;
        m_pending.clear();
        m_closingUpTo = m_appended;
        m_linesSinceRename = false;
        store = ++m_renameAsked;
    }
    m_wake.notify_one();
    return store;
}

// done runs at once on the caller's thread when no line is outstanding, otherwise on the writer's
// thread. Lines the writer could keep only in memory count as written too, so a failing disk does
// not hold done back.
void HistoryJournal::WhenWritten(std::function<void()> done)
{
    {
        const std::lock_guard lock(m_mutex);
        if (m_started && !m_stop && m_written < m_appended) {
            m_waiters.emplace_back(m_appended, std::move(done));
            m_wake.notify_one();
            return;
        }
    }
    done();
}

void HistoryJournal::Written(std::uint64_t upTo, std::unique_lock<std::mutex> &lock)
{
    m_written = std::max(m_written, upTo);
    std::vector<std::function<void()>> due;
    std::erase_if(m_waiters, [&](auto &waiter) {
        if (waiter.first > m_written)
            return false;
        due.push_back(std::move(waiter.second));
        return true;
    });
    if (due.empty())
        return;
    // Released for the calls, as done may itself call Append or WhenWritten, which take the mutex.
    lock.unlock();
    for (const std::function<void()> &done : due)
        done();
    lock.lock();
}

bool HistoryJournal::Replacing(unsigned store, int fd)
{
    if (store == 0)
        return true;
    const FileIdentity stored = IdentityOf(fd);
    {
        std::unique_lock lock(m_mutex);
        // The identity must go into the file already renamed, so the renaming is waited for first.
        // At least store is enough, since one renaming can answer several requests.
        m_done.wait(lock, [this, store] { return m_renamed >= store; });
        m_noteIdentity = stored;
        m_noteAsked = store;
    }
    m_wake.notify_one();
    std::unique_lock lock(m_mutex);
    m_done.wait(lock, [this, store] { return m_noted >= store; });
    // A journal that cannot be written (a read-only folder, a full disk)
    // must not keep the lines out of History.dat: the store goes ahead, and
    // a crash right after it could at worst store the journal's lines twice.
    return true;
}

// For use once the new history file is in place; it does not wait for the removal. A store that
// never gets here leaves its storing file to the next one.
void HistoryJournal::Stored(unsigned store)
{
    if (store == 0)
        return;
    {
        const std::lock_guard lock(m_mutex);
        m_removeAsked = store;
    }
    m_wake.notify_one();
}

// Each pass does one job, with the mutex released during disk work and the finished number set
// only afterwards. Stopping is looked at last, so removals, renamings, notes and lines asked for
// earlier are done first.
void HistoryJournal::WriteLoop()
{
    // Behind the window's thread for the processor: under a flood the window
    // must keep answering, and the writer needs little to keep up.
    setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), WriterNice);
    std::unique_lock lock(m_mutex);
    for (;;) {
        const auto asked = [this] {
            return m_stop || m_renameAsked > m_renamed || m_removeAsked > m_removed || m_noteAsked > m_noted;
        };
        // With text held only in memory the sleep has an end, so Settle is tried again even when
        // no new line comes.
        if (m_inMemory)
            m_wake.wait_until(lock, m_nextTry, [&] { return asked() || !m_pending.empty(); });
        else
            m_wake.wait(lock, [&] { return asked() || !m_pending.empty(); });
        if (m_inMemory && std::chrono::steady_clock::now() >= m_nextTry) {
            lock.unlock();
            Settle();
            lock.lock();
        }
        // A store's journal goes before the next store's is renamed.
        if (m_removeAsked > m_removed && m_removeAsked <= m_renamed) {
            // With stores 2 renamed and 3 asked for, the removal of 2 comes first; otherwise the
            // renaming for 3 would find the storing file still there.
            const unsigned store = m_removeAsked;
            lock.unlock();
            RemoveStoring();
            lock.lock();
            m_removed = store;
        } else if (m_renameAsked > m_renamed) {
            std::string closing;
            closing.swap(m_closing);
            // Requests made meanwhile are answered together: going from 2 to 4, one renaming takes
            // the lines of both.
            const unsigned store = m_renameAsked;
            const std::uint64_t upTo = m_closingUpTo;
            lock.unlock();
            RenameForStore(RecordsOf(closing));
            lock.lock();
            m_renamed = store;
            m_done.notify_all();
            Written(upTo, lock);
        } else if (m_noteAsked > m_noted) {
            const unsigned store = m_noteAsked;
            const FileIdentity stored = m_noteIdentity;
            lock.unlock();
            NoteStore(stored);
            lock.lock();
            m_noted = store;
            m_done.notify_all();
        } else if (!m_pending.empty()) {
            // Lines of a burst go to the disk together, still well within a
            // second of the first; lines somebody waits for go at once.
            m_wake.wait_for(lock, GatherLines, [&] { return asked() || !m_waiters.empty(); });
            // A renaming asked for meanwhile took these lines with it.
            if (m_renameAsked > m_renamed || m_removeAsked > m_removed || m_noteAsked > m_noted)
                continue;
            std::string taken;
            taken.swap(m_pending);
            // Read under the same lock as the swap, so the count covers exactly the lines taken.
            const std::uint64_t upTo = m_appended;
            lock.unlock();
            WriteLines(RecordsOf(taken));
            lock.lock();
            Written(upTo, lock);
        } else if (m_stop) {
            // A last try for what only memory holds.
            if (m_inMemory) {
                lock.unlock();
                Settle();
            }
            return;
        }
    }
}

void HistoryJournal::WriteLines(const std::string &records)
{
    // While in memory, the disk is left to Settle, which writes whole files; appending here as
    // well would break their order.
    if (m_inMemory)
        m_journalRecords += records;
    else if (!AppendToJournal(records))
        KeepInMemory(records);
}

void HistoryJournal::RenameForStore(const std::string &records)
{
    // The lines taken by BeginStore go in first, so that the renamed file holds all the store
    // covers.
    WriteLines(records);
    if (!m_inMemory) {
        CloseJournal();
        struct stat st {};
        const bool storingLeft = lstat(m_storingFile.c_str(), &st) == 0;
        // rename would silently replace a storing file and lose its lines, hence the check. A
        // missing journal is fine: there is nothing to carry over.
        if (!storingLeft && (rename(m_journalFile.c_str(), m_storingFile.c_str()) == 0 || errno == ENOENT)) {
            SyncFolder();
            return;
        }
        // A storing file is left and no newer journal exists: its lines are all this store has,
        // and it already bears the right name.
        if (storingLeft && lstat(m_journalFile.c_str(), &st) != 0)
            return;
        if (!storingLeft)
            TellTrouble(FileError("无法改名", m_journalFile, errno));
        // A failed store left its journal, whose lines this store takes too.
        KeepInMemory({});
    }
    // Older records first: storing A and journal B become storing AB and an empty journal, which
    // Settle then removes.
    m_storingRecords = m_storingRecords.value_or(std::string()) + m_journalRecords;
    m_journalRecords.clear();
    Settle();
}

void HistoryJournal::NoteStore(const FileIdentity &stored)
{
    if (!m_inMemory) {
        if (AppendStoreRecord(m_storingFile, stored))
            return;
        TellTrouble(FileError("无法写入", m_storingFile, errno));
        KeepInMemory({});
    }
    // Without storing text there are no lines the record could vouch for.
    if (m_storingRecords)
        *m_storingRecords += EncodeStoreRecord(stored);
    Settle();
}

void HistoryJournal::RemoveStoring()
{
    if (!m_inMemory) {
        if (Remove(m_storingFile)) {
            SyncFolder();
            return;
        }
        TellTrouble(FileError("无法删除", m_storingFile, errno));
        KeepInMemory({});
    }
    // No value, unlike an empty string, makes Settle remove the file.
    m_storingRecords.reset();
    Settle();
}

bool HistoryJournal::AppendToJournal(const std::string &records)
{
    bool created = false;
    if (m_fd < 0) {
        m_fd = open(m_journalFile.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        struct stat st {};
        if (m_fd < 0 || fstat(m_fd, &st) != 0) {
            TellTrouble(FileError("无法写入", m_journalFile, errno));
            CloseJournal();
            return false;
        }
        // An existing file of size 0 needs the first line as much as a new one.
        created = st.st_size == 0;
        m_wholeSize = st.st_size;
    }
    const std::string_view first = created ? JournalFirstLine : std::string_view();
    if (!WriteAll(m_fd, first) || !WriteAll(m_fd, records) || fdatasync(m_fd) != 0) {
        TellTrouble(FileError("无法写入", m_journalFile, errno));
        // Nothing of the records stays, so that what comes later follows
        // whole records.
        if (ftruncate(m_fd, m_wholeSize) == 0)
            fdatasync(m_fd);
        CloseJournal();
        return false;
    }
    // Moved on only after the sync, so it marks the end of the last whole write. If it is 300 and
    // the next write fails halfway, the file is cut back to 300.
    m_wholeSize += static_cast<off_t>(first.size() + records.size());
    // A new file's name must outlive a power cut too.
    if (created)
        SyncFolder();
    return true;
}

// From here on the two strings stand for the files, so what the disk already holds is read back
// and the unwritten records follow it.
void HistoryJournal::KeepInMemory(const std::string &unwritten)
{
    CloseJournal();
    m_inMemory = true;
    m_nextTry = std::chrono::steady_clock::now() + m_retryEvery;
    m_journalRecords = WholeRecords(m_journalFile) + unwritten;
    struct stat st {};
    // Tells a missing file, which Settle must keep missing, from one that holds no records.
    if (lstat(m_storingFile.c_str(), &st) == 0)
        m_storingRecords = WholeRecords(m_storingFile);
    else
        m_storingRecords.reset();
}

void HistoryJournal::Settle()
{
    // Set before trying, so a failure waits the whole interval again.
    m_nextTry = std::chrono::steady_clock::now() + m_retryEvery;
    // The storing journal first: what it takes from the journal is then
    // never only in memory.
    std::string why;
    if (m_storingRecords)
        why = WriteAnew(m_storingFile, *m_storingRecords);
    else if (!Remove(m_storingFile))
        why = FileError("无法删除", m_storingFile, errno);
    // The journal is touched only when the first step succeeded. In the AB case above, removing it
    // after a failed write would leave B in memory alone.
    if (why.empty() && !m_journalRecords.empty())
        why = WriteAnew(m_journalFile, m_journalRecords);
    else if (why.empty() && !Remove(m_journalFile))
        why = FileError("无法删除", m_journalFile, errno);
    if (!why.empty()) {
        TellTrouble(why);
        return;
    }
    SyncFolder();
    // Back to the files: the copies are dropped, the next AppendToJournal opens the journal again,
    // and a later trouble is told afresh.
    m_inMemory = false;
    m_storingRecords.reset();
    m_journalRecords.clear();
    m_troubleTold = false;
}

void HistoryJournal::TellTrouble(const std::string &why)
{
    // The flag is set by the first trouble and stays until Settle succeeds, so retries do not
    // repeat the notice.
    if (std::exchange(m_troubleTold, true) || !m_trouble)
        return;
    m_trouble(why);
}

void HistoryJournal::CloseJournal()
{
    if (m_fd >= 0)
        close(m_fd);
    // Marks the journal as closed, which makes AppendToJournal open it anew and a second close
    // harmless.
    m_fd = -1;
}

// A file created, renamed or removed is sure to stay so after a power cut only once its folder is
// synced. A failure here is not reported.
void HistoryJournal::SyncFolder() const
{
    const int fd = open(m_folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        fsync(fd);
        close(fd);
    }
}

bool HistoryJournal::AppendStoreRecord(const std::string &fileName, const FileIdentity &stored) const
{
    const int journal = open(fileName.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    if (journal < 0)
        return errno == ENOENT;
    const bool written = WriteAll(journal, EncodeStoreRecord(stored)) && fdatasync(journal) == 0;
    // close may change errno, which NoteStore puts into its message.
    const int error = errno;
    close(journal);
    errno = error;
    return written;
}

// Returns why it failed, or an empty string when the file was written; the callers test for that.
std::string HistoryJournal::WriteAnew(const std::string &fileName, const std::string &records) const
{
    const auto write = [&records](int fd) { return WriteAll(fd, JournalFirstLine) && WriteAll(fd, records); };
    return ReplaceFile(fileName, write, [](int) { return std::string(); });
}

bool HistoryJournal::Remove(const std::string &fileName) const
{
    // A file already gone counts as removed, and so does a folder of that name, which holds no
    // records.
    return unlink(fileName.c_str()) == 0 || errno == ENOENT || errno == EISDIR;
}
