#pragma once

#include "history/DayRecordSplice.h"
#include "messaging/Transcript.h"
#include "platform/XmlDocument.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// What the history file needs of the program around it.
class HistoryView {
public:
    virtual ~HistoryView() = default;

    // The date a stored block is filed under.
    virtual std::chrono::year_month_day Today() const = 0;
    // A notice that does not stop the operation; shown once the operation
    // is over, so no box is open while the file is half done.
    virtual void ShowNotice(const std::string &text) = 0;
    virtual void ShowError(const std::string &text) = 0;
};

// What a store running on another thread has to tell, kept to be told on
// the program's thread once the store is over.
class RecordedHistoryView final : public HistoryView {
public:
    // The date the next store files its block under.
    void SetToday(std::chrono::year_month_day today) { m_today = today; }
    // Tells view what was recorded, in order, and forgets it.
    void Replay(HistoryView &view);

    std::chrono::year_month_day Today() const override { return m_today; }
    void ShowNotice(const std::string &text) override { m_told.push_back({Told::Notice, text}); }
    void ShowError(const std::string &text) override { m_told.push_back({Told::Error, text}); }

private:
    struct Told {
        enum Kind { Notice, Error } kind;
        std::string text;
    };
    std::chrono::year_month_day m_today;
    std::vector<Told> m_told;
};

// A block of lines to put in front of a day's record.
struct DayBlock {
    std::string key;
    std::string text;
};

// fileName as the user can find it: absolute where it can be made so.
std::string AbsolutePath(const std::string &fileName);

// "D" + year-month-day without leading zeros: D2004-5-17. Always a valid XML
// name, the same on every machine.
std::string DayKey(std::chrono::year_month_day date);

// text as a day record keeps it: control characters other than tab, LF and
// CR, U+FFFE and U+FFFF, which XML 1.0 cannot carry, become "□" (invalid
// UTF-8 bytes become U+FFFD when the text is set).
std::string HistoryText(std::string_view text);

// The history file: one element per day under the root, named by the day key,
// whose text is that day's transcript lines, newest first. Nothing is held
// between operations: each reads the file, changes it, writes it back whole
// and releases it. A store into a file as this program writes it copies the
// bytes with the block put in; any other file is loaded as a document.
class THistoryFile {
public:
    static inline const std::string DefaultHistoryFile = "History.dat";
    static inline const std::string WriteFailureMessage = "文件读错误,请检查是否有足够的磁盘空间！";

    // historyFile: relative names are taken from the current folder.
    explicit THistoryFile(HistoryView &view, std::string historyFile = DefaultHistoryFile);

    // Puts text in front of today's day record, or appends a new day record
    // at the end. An empty text leaves the file alone. False when the file
    // could not be written: the user was told why, once until a store
    // succeeds again.
    bool AppendDayRecord(const std::string &text);
    // The same for the text of lines, which is never held whole unless the
    // file must be loaded as a document. beforeReplace is told of the new
    // file holding the lines just before it takes the old one's place.
    bool AppendDayRecord(const PendingLines &lines, const BeforeReplace &beforeReplace = {});
    // Each block in front of its day's record (a new day at the end, in the
    // order given), all in one replacement of the file.
    bool StoreDayBlocks(const std::vector<DayBlock> &blocks, const BeforeReplace &beforeReplace);
    // The day's text; empty when there is none.
    std::string ReadDayRecord(const std::string &key);
    // A failure told by either file is told once, until a store of either
    // succeeds; the two never store at the same time.
    void ShareFailureNotice(const THistoryFile &with) { m_failureTold = with.m_failureTold; }

private:
    // Loads the file; a missing one is created first, a damaged one is kept
    // aside and replaced by a new one.
    bool LoadHistoryFile();
    // The store of a text given in pieces and, for the document, whole.
    bool StoreBlock(const std::string &key, const TextPieces &pieces, const std::function<std::string()> &whole,
                    const BeforeReplace &beforeReplace);
    bool TryStoreBlock(const std::string &key, const TextPieces &pieces, const std::function<std::string()> &whole,
                       const BeforeReplace &beforeReplace);
    // A store that succeeded lets the next failure be told again.
    bool NoteOutcome(bool stored);
    // The store through the document, which reads the whole file.
    bool StoreInDocument(std::vector<DayBlock> blocks, const BeforeReplace &beforeReplace);
    bool PutAllInFront(const std::vector<DayBlock> &blocks);
    bool CreateHistoryFile();
    bool SaveHistoryFile(const BeforeReplace &beforeReplace = {});
    bool KeepDamagedFile();
    // why: in Chinese, for the user.
    void HistoryFileFailure(const std::string &why);
    // False when the day's record holds more than text (edited by hand).
    bool PutInFront(const std::string &key, const std::string &block);

    HistoryView &m_view;
    std::string m_historyFile;
    XmlDocument MyXMLDoc;
    // Shared by the files of one history, so that the user hears of a
    // failure once whichever of them met it.
    std::shared_ptr<std::atomic<bool>> m_failureTold = std::make_shared<std::atomic<bool>>(false);
};
