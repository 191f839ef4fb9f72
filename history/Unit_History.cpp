/*
 * Puts blocks of transcript text in front of a day's element in the history file, and reads a day
 * back. A single block first goes to SpliceDayRecord; only when that answers NotOwnForm is the
 * whole file loaded into MyXMLDoc, changed and saved. Several blocks go straight to the document,
 * so that one save carries them all. MyXMLDoc is released before an operation ends, whether it
 * worked or failed. Failures are told through HistoryFileFailure and successes noted by
 * NoteOutcome; both work on m_failureTold, which keeps a row of failures down to one message.
 */
#include "history/Unit_History.h"

#include "history/DayRecordSplice.h"
#include "platform/KeepAside.h"

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <system_error>
#include <utility>

namespace {

// In GB2312, unlike U+FFFD: readers that know only GB2312 still read the file.
constexpr std::string_view Replacement = "□";
// U+FFFE and U+FFFF in UTF-8.
constexpr std::string_view NonCharacterStart = "\xEF\xBF";

// c must be unsigned: as a signed char, each byte of a multi-byte UTF-8 character would be
// negative and pass for a control character.
bool IsForbiddenControl(unsigned char c)
{
    return c < 0x20 && c != '\t' && c != '\n' && c != '\r';
}

// The size is tested first, so rest[2] exists. EF BF BD, which is U+FFFD itself, is let through.
bool IsForbiddenNonCharacter(std::string_view rest)
{
    return rest.size() >= 3 && rest.starts_with(NonCharacterStart)
        && (static_cast<unsigned char>(rest[2]) == 0xBE || static_cast<unsigned char>(rest[2]) == 0xBF);
}

} // namespace

void RecordedHistoryView::Replay(HistoryView &view)
{
    // The list is emptied before view is called, so something recorded while a message is shown
    // waits for the next Replay and does not disturb this loop.
    std::vector<Told> told;
    told.swap(m_told);
    for (const Told &item : told) {
        switch (item.kind) {
        case Told::Notice: view.ShowNotice(item.text); break;
        case Told::Error: view.ShowError(item.text); break;
        }
    }
}

std::string DayKey(std::chrono::year_month_day date)
{
    // Appended one by one: "D" + std::to_string(...) trips a false -Wrestrict
    // of gcc 12 in release builds.
    std::string key = "D";
    key.append(std::to_string(static_cast<int>(date.year()))).append("-");
    key.append(std::to_string(static_cast<unsigned>(date.month()))).append("-");
    key.append(std::to_string(static_cast<unsigned>(date.day())));
    return key;
}

// Works byte by byte: the bytes of other multi-byte characters are copied one at a time and come
// out whole. The reserve is a first guess only, as one control byte grows into the several bytes
// of the replacement.
std::string HistoryText(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (IsForbiddenControl(c)) {
            out += Replacement;
        } else if (c == 0xEF && IsForbiddenNonCharacter(text.substr(i))) {
            out += Replacement;
            // With the loop's own step this passes all three bytes, so one character gives one
            // "□", not three.
            i += 2;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

std::string AbsolutePath(const std::string &fileName)
{
    // With an error code the call reports failure without a filesystem exception, and the name is
    // then shown as it was given.
    std::error_code error;
    const std::filesystem::path path = std::filesystem::absolute(fileName, error);
    return error ? fileName : path.string();
}

THistoryFile::THistoryFile(HistoryView &view, std::string historyFile)
    : m_view(view)
    , m_historyFile(std::move(historyFile))
{
}

bool THistoryFile::AppendDayRecord(const std::string &text)
{
    // An empty text returns before NoteOutcome, so it does not count as a success that lets the
    // next failure be told.
    if (text.empty())
        return true;
    return StoreBlock(DayKey(m_view.Today()), PiecesOf(text), [&text] { return text; }, {});
}

bool THistoryFile::AppendDayRecord(const PendingLines &lines, const BeforeReplace &beforeReplace)
{
    if (lines.Bytes() == 0)
        return true;
    const TextPieces pieces = [&lines](const std::function<bool(std::string_view)> &take) {
        return lines.ForEachPiece(take);
    };
    // lines.Text() is called only if the store falls back to the document; until then the text is
    // handed on in pieces.
    return StoreBlock(DayKey(m_view.Today()), pieces, [&lines] { return lines.Text(); }, beforeReplace);
}

bool THistoryFile::StoreDayBlocks(const std::vector<DayBlock> &blocks, const BeforeReplace &beforeReplace)
{
    std::vector<DayBlock> stored;
    std::copy_if(blocks.begin(), blocks.end(), std::back_inserter(stored),
                 [](const DayBlock &block) { return !block.text.empty(); });
    if (stored.empty())
        return true;
    // One block left after the empty ones are dropped can still take the quick way through the
    // file's bytes. Two or more cannot, since a splice takes one key and would mean one
    // replacement for each.
    if (stored.size() == 1) {
        const std::string &text = stored.front().text;
        return StoreBlock(stored.front().key, PiecesOf(text), [&text] { return text; }, beforeReplace);
    }
    return NoteOutcome(StoreInDocument(std::move(stored), beforeReplace));
}

bool THistoryFile::StoreBlock(const std::string &key, const TextPieces &pieces,
                              const std::function<std::string()> &whole, const BeforeReplace &beforeReplace)
{
    return NoteOutcome(TryStoreBlock(key, pieces, whole, beforeReplace));
}

bool THistoryFile::NoteOutcome(bool stored)
{
    // A failure leaves the flag as it is: HistoryFileFailure has set it already.
    if (stored)
        *m_failureTold = false;
    return stored;
}

bool THistoryFile::TryStoreBlock(const std::string &key, const TextPieces &pieces,
                                 const std::function<std::string()> &whole, const BeforeReplace &beforeReplace)
{
    std::string error;
    switch (SpliceDayRecord(m_historyFile, key, pieces, error, beforeReplace)) {
    case SpliceOutcome::Stored:
        return true;
    // A failed splice is final for this store; the document is not tried after it. Only NotOwnForm
    // leads on to StoreInDocument.
    case SpliceOutcome::Failed:
        HistoryFileFailure(error);
        return false;
    case SpliceOutcome::NotOwnForm:
        break;
    }
    return StoreInDocument({{key, whole()}}, beforeReplace);
}

// Takes the blocks by value because their texts are cleaned in place. Each return of false follows
// a call of HistoryFileFailure, here or in the method that failed, so callers need not tell the
// user again.
bool THistoryFile::StoreInDocument(std::vector<DayBlock> blocks, const BeforeReplace &beforeReplace)
{
    for (DayBlock &block : blocks)
        block.text = HistoryText(block.text);
    if (!LoadHistoryFile())
        return false;
    // Some blocks may be in the document already when a later one fails. That is in memory only:
    // Release drops it, and the second try puts every block into the new document.
    if (!PutAllInFront(blocks)) {
        // A file this program cannot add to is kept like a damaged one.
        MyXMLDoc.Release();
        // KeepDamagedFile moves the old file away, so that LoadHistoryFile finds none and makes a
        // new one.
        if (!KeepDamagedFile() || !LoadHistoryFile())
            return false;
        if (!PutAllInFront(blocks)) {
            // PutAllInFront fails without a word, so the reason is told here.
            HistoryFileFailure("文件的内容无法加入新的记录");
            return false;
        }
    }
    const bool saved = SaveHistoryFile(beforeReplace);
    MyXMLDoc.Release();
    return saved;
}

// Goes in the order given and stops at the first failure. Two blocks "a" and "b" for the same day
// holding "old" leave "baold": the later block ends up in front.
bool THistoryFile::PutAllInFront(const std::vector<DayBlock> &blocks)
{
    return std::all_of(blocks.begin(), blocks.end(),
                       [this](const DayBlock &block) { return PutInFront(block.key, block.text); });
}

// Reading can write: through LoadHistoryFile a missing file is created and a damaged one moved
// aside. A failure here sets the shared flag, but a successful read does not clear it.
std::string THistoryFile::ReadDayRecord(const std::string &key)
{
    if (!LoadHistoryFile())
        return {};
    std::string text;
    try {
        if (const XmlNode day = MyXMLDoc.DocumentElement().ChildNodes().FindNode(key))
            text = day.Text();
    } catch (const XmlError &) {
        // A day that holds more than text shows as none.
    }
    MyXMLDoc.Release();
    return text;
}

bool THistoryFile::PutInFront(const std::string &key, const std::string &block)
{
    try {
        XmlNode root = MyXMLDoc.DocumentElement();
        if (XmlNode day = root.ChildNodes().FindNode(key)) {
            // day.Text() is read before SetText runs, so when it throws, the day's record is still
            // unchanged.
            day.SetText(block + day.Text());
            return true;
        }
        XmlNode day = MyXMLDoc.CreateElement(key);
        day.SetText(block);
        root.ChildNodes().Add(day);
        return true;
    } catch (const XmlError &) {
        return false;
    }
}

bool THistoryFile::LoadHistoryFile()
{
    try {
        MyXMLDoc.LoadFromFile(m_historyFile);
        return true;
    } catch (const XmlError &) {
    }
    // The first error is not told, because a missing file ends up here as well as a damaged one.
    // After the new file is made there is one more try and no loop.
    if (!KeepDamagedFile() || !CreateHistoryFile())
        return false;
    try {
        MyXMLDoc.LoadFromFile(m_historyFile);
        return true;
    } catch (const XmlError &error) {
        HistoryFileFailure(error.what());
        return false;
    }
}

bool THistoryFile::KeepDamagedFile()
{
    const KeptAside kept = KeepFileAside(m_historyFile);
    if (kept.outcome == KeptAside::Outcome::Failed) {
        HistoryFileFailure("损坏的文件无法移到一边");
        return false;
    }
    // The notice does not go through m_failureTold, so it is given for every file kept aside. An
    // outcome that is neither Failed nor Kept passes silently as success.
    if (kept.outcome == KeptAside::Outcome::Kept)
        m_view.ShowNotice("历史记录文件 " + m_historyFile + " 已损坏，无法读取。原文件已另存为 " + kept.keptName
                          + "，现在改用新建的历史记录文件。");
    return true;
}

bool THistoryFile::CreateHistoryFile()
{
    MyXMLDoc.SetXML({
        R"(<?xml version="1.0" encoding="gb2312" standalone="yes"?>)",
        "<MireloChatHistory/>",
    });
    try {
        MyXMLDoc.SetActive(true);
    } catch (const XmlError &error) {
        HistoryFileFailure(error.what());
        return false;
    }
    // Saved without a BeforeReplace: the new file is still empty, and the caller's hook is meant
    // for the file that holds its lines.
    const bool saved = SaveHistoryFile();
    MyXMLDoc.Release();
    return saved;
}

bool THistoryFile::SaveHistoryFile(const BeforeReplace &beforeReplace)
{
    try {
        MyXMLDoc.SaveToFile(m_historyFile, beforeReplace);
        return true;
    } catch (const XmlError &error) {
        HistoryFileFailure(error.what());
        return false;
    }
}

void THistoryFile::HistoryFileFailure(const std::string &why)
{
    // Comes before the early return, so that a failure that is not told again still lets go of the
    // document.
    MyXMLDoc.Release();
    // Told once until a store succeeds again: the stores that follow retry
    // without a word.
    if (m_failureTold->exchange(true))
        return;
    // What happened first; the classic line, which speaks of the disk
    // whatever the cause, after it.
    m_view.ShowError("历史记录文件 " + AbsolutePath(m_historyFile) + " 无法写入：" + why
                     + "\n未保存的记录留在内存中，程序会再试。\n" + WriteFailureMessage);
}
