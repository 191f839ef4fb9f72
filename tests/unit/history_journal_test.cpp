/*
 * Checks the journal that keeps transcript lines on disk until the history file has them: first
 * its record format and how it is read after damage, then its files across stores and kills. Lines
 * are appended to a journal; beginning a store sets them apart in a storing journal, the replacing
 * step notes the identity of the new history file, and the last step removes the storing journal.
 * At the next start, the leftover is read and that note tells whether the lines still need
 * storing. A kill is played by destroying the journal object with the later calls left out. The
 * journal writes from a thread of its own, so tests look at its files after destruction or poll
 * for them.
 */
#include "history/HistoryJournal.h"
#include "history/JournalFormat.h"
#include "history/Unit_History.h"
#include "tests/unit/xml_test_support.h"

#include <gtest/gtest.h>

#include <future>

#include <fcntl.h>
#include <mutex>
#include <optional>
#include <thread>
#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using Lines = std::vector<JournalLine>;

constexpr std::chrono::year_month_day May17 {std::chrono::year {2004}, std::chrono::May, std::chrono::day {17}};
constexpr std::chrono::year_month_day May18 {std::chrono::year {2004}, std::chrono::May, std::chrono::day {18}};

// Oldest first, across midnight and with a line break inside one text, so that tests of order, of
// days and of record borders can share them.
const Lines Three = {
    {May17, "23:59:58", "PC1对大家说：第一行　"},
    {May17, "23:59:59", "PC2对PC1说：two\r\nlines　"},
    {May18, "00:00:01", "***PC3现在在线　"},
};

// The bytes of a whole, undamaged journal, used as input and also as the content expected of a
// file. They come from the encoder under test, so these tests check that writing and reading
// agree, not a fixed layout.
std::string JournalOf(const Lines &lines)
{
    std::string bytes(JournalFirstLine);
    for (const JournalLine &line : lines)
        bytes += EncodeLineRecord(line);
    return bytes;
}

class HistoryView17 final : public HistoryView {
public:
    // Fixed, as stores here name their days in the blocks they pass.
    std::chrono::year_month_day Today() const override { return May17; }
    void ShowNotice(const std::string &text) override { notices.push_back(text); }
    void ShowError(const std::string &text) override { errors.push_back(text); }
    std::vector<std::string> notices;
    std::vector<std::string> errors;
};

// ---- the format ----

struct RoundTripCase {
    const char *name;
    JournalLine line;
};

class JournalRoundTrip : public ::testing::TestWithParam<RoundTripCase> {};

TEST_P(JournalRoundTrip, ALineReadsBackAsWritten)
{
    const JournalReading reading = ReadJournal(JournalOf({GetParam().line}));
    EXPECT_EQ(reading.end, JournalReading::End::Whole);
    EXPECT_EQ(reading.lines, Lines {GetParam().line});
}

// The row that looks like a record holds a header's form right after a line break: the reader must
// go by the stated length and not search the text for the next record. The last row gives its
// length, 5, to keep the zero byte.
INSTANTIATE_TEST_SUITE_P(
    Texts, JournalRoundTrip,
    ::testing::Values(RoundTripCase {"Empty", {May17, "09:05:07", ""}},
                      RoundTripCase {"Chinese", {May17, "09:05:07", "PC1对大家说：今天下午三点开会　"}},
                      RoundTripCase {"LineBreaks", {May17, "09:05:07", "a\r\nb\nc\r"}},
                      RoundTripCase {"LooksLikeARecord", {May17, "09:05:07", "x\nL 5 00000000\nhello\n"}},
                      RoundTripCase {"ControlsAndZeros", {May17, "09:05:07", std::string("a\0b\x01\x7f", 5)}}),
    [](const auto &row) { return std::string(row.param.name); });

TEST(JournalFormat, StoreRecordsCountTheLinesBeforeThem)
{
    // Any distinct numbers will do; they only have to come back equal.
    const FileIdentity stored {1, 2, 3, 4, 5};
    const std::string bytes = JournalOf({Three[0], Three[1]}) + EncodeStoreRecord(stored) + EncodeLineRecord(Three[2]);
    const JournalReading reading = ReadJournal(bytes);
    EXPECT_EQ(reading.end, JournalReading::End::Whole);
    EXPECT_EQ(reading.lines, Three);
    ASSERT_EQ(reading.stores.size(), 1u);
    // The record stands after two lines, so the store covers those two. The line after it is still
    // read, but does not belong to the store.
    EXPECT_EQ(reading.stores[0].linesBefore, 2u);
    EXPECT_EQ(reading.stores[0].stored, stored);
}

TEST(JournalFormat, ACutAnywhereKeepsEveryWholeRecordBeforeIt)
{
    const std::string bytes = JournalOf(Three);
    // Where each piece ends: first the journal's first line, then each record. A cut at one of
    // these places leaves nothing half written.
    std::vector<std::size_t> ends {JournalFirstLine.size()};
    for (std::size_t i = 0; i < Three.size(); ++i)
        ends.push_back(ends.back() + EncodeLineRecord(Three[i]).size());
    for (std::size_t cut = 0; cut <= bytes.size(); ++cut) {
        const JournalReading reading = ReadJournal(std::string_view(bytes).substr(0, cut));
        // The number of records that end at or before the cut. A cut exactly at the first record's
        // end gives 1, a byte earlier gives 0.
        const auto whole = static_cast<std::size_t>(std::upper_bound(ends.begin() + 1, ends.end(), cut) - ends.begin() - 1);
        // An empty file also counts as whole: a journal in which nothing was written yet is no
        // sign of damage.
        const bool atBoundary = cut == 0 || std::find(ends.begin(), ends.end(), cut) != ends.end();
        EXPECT_EQ(reading.lines, Lines(Three.begin(), Three.begin() + static_cast<std::ptrdiff_t>(whole))) << cut;
        EXPECT_EQ(reading.end, atBoundary ? JournalReading::End::Whole : JournalReading::End::CutTail) << cut;
        if (cut >= JournalFirstLine.size()) {
            // The length to which the file can be cut back so that new records follow a whole one.
            EXPECT_EQ(reading.wholeBytes, ends[whole]) << cut;
        }
    }
}

// count lines numbered from first.
Lines Numbered(std::size_t first, std::size_t count)
{
    Lines lines;
    // The stamp is the same throughout, so only the number in the text shows a line that is lost,
    // doubled or out of place.
    for (std::size_t i = first; i < first + count; ++i)
        lines.push_back({May17, "09:05:07", "PC1对大家说：line-" + std::to_string(i) + "　"});
    return lines;
}

std::string RecordsOf(const Lines &lines)
{
    // Records without the journal's first line, to be put after other bytes.
    return JournalOf(lines).substr(JournalFirstLine.size());
}

struct DamageCase {
    const char *name;
    // A function, so the bytes are built when a test asks for them.
    std::function<std::string()> bytes;
    JournalReading::End end;
    Lines lines;
};

// GoogleTest finds this through the type's namespace and prints the name in place of the row's raw
// bytes.
void PrintTo(const DamageCase &row, std::ostream *out)
{
    *out << row.name;
}

class JournalDamage : public ::testing::TestWithParam<DamageCase> {};

TEST_P(JournalDamage, ReadsEveryWholeRecord)
{
    const JournalReading reading = ReadJournal(GetParam().bytes());
    EXPECT_EQ(reading.end, GetParam().end);
    EXPECT_EQ(reading.lines, GetParam().lines);
}

std::string FlippedInSecondRecord()
{
    std::string bytes = JournalOf(Three);
    // Counts past the first line and the first record, then 20 bytes into the second. One bit
    // changes and no length does, so the third record stays where it was and must still be found.
    bytes[JournalFirstLine.size() + EncodeLineRecord(Three[0]).size() + 20] ^= 0x20;
    return bytes;
}

// The second record claims more bytes than the journal holds.
std::string SecondRecordRunsPastTheEnd()
{
    std::string second = EncodeLineRecord(Three[1]);
    // The search starts at index 2, after "L ", and so finds the space that ends the length. Only
    // the length is replaced; the rest of the header and the text stay.
    second.replace(0, second.find(' ', 2), "L 90000");
    return JournalOf({Three[0]}) + second + EncodeLineRecord(Three[2]);
}

Lines Without(Lines lines, std::size_t index)
{
    // The list was passed by value, so the shared one keeps its lines.
    lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(index));
    return lines;
}

Lines Concat(Lines a, const Lines &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

const Lines Before = Numbered(0, 201);
const Lines After = Numbered(201, 199);

// Must stand after the lists above, because the rows copy them while the file's globals are set up
// in order. A tail that was cut off or zeroed is a CutTail; bytes that are wrong before further
// whole records are Damaged, and so are a foreign file and an impossible length at the end. When
// damage and a cut tail meet, Damaged wins.
const std::vector<DamageCase> DamageCases = {
        DamageCase {"ZerosAfterTheLastRecord", [] { return JournalOf(Three) + std::string(4096, '\0'); },
                    JournalReading::End::CutTail, Three},
        DamageCase {"ZerosInTheLastRecord",
                    [] {
                        std::string bytes = JournalOf(Three);
                        // The size stays the same and only the end of the last record is zeroed,
                        // so that record is lost but the two before it are not.
                        std::fill(bytes.end() - 10, bytes.end(), '\0');
                        return bytes;
                    },
                    JournalReading::End::CutTail, {Three[0], Three[1]}},
        DamageCase {"AByteChangedInTheMiddle", FlippedInSecondRecord, JournalReading::End::Damaged, Without(Three, 1)},
        DamageCase {"GarbageBetweenRecords",
                    [] { return JournalOf({Three[0]}) + "garbage\n" + RecordsOf({Three[1], Three[2]}); },
                    JournalReading::End::Damaged, Three},
        DamageCase {"GarbageInTheMiddleOfMany",
                    [] { return JournalOf(Before) + "L 12 x\nS\x01\xff garbage L 7 0123abcd\n\n" + RecordsOf(After); },
                    JournalReading::End::Damaged, Concat(Before, After)},
        DamageCase {"GarbageRightBeforeAHeader",
                    [] { return JournalOf({Three[0]}) + "xyzL" + RecordsOf({Three[1], Three[2]}); },
                    JournalReading::End::Damaged, Three},
        DamageCase {"ZerosInTheMiddle",
                    [] { return JournalOf({Three[0]}) + std::string(4096, '\0') + RecordsOf({Three[1], Three[2]}); },
                    JournalReading::End::Damaged, Three},
        DamageCase {"ALengthRunningPastTheEndBeforeMoreRecords", SecondRecordRunsPastTheEnd,
                    JournalReading::End::Damaged, Without(Three, 1)},
        DamageCase {"ADamagedFirstLine",
                    [] { return "MireloChatJournaX 1\n" + RecordsOf(Three); }, JournalReading::End::Damaged, Three},
        DamageCase {"DamageAndThenACutTail",
                    [] {
                        const std::string last = EncodeLineRecord(Three[2]);
                        // The garbage must not hide the second record, and the 20 bytes of the
                        // last one must not pass for a line.
                        return JournalOf({Three[0]}) + "garbage\n" + RecordsOf({Three[1]}) + last.substr(0, 20);
                    },
                    JournalReading::End::Damaged, {Three[0], Three[1]}},
        DamageCase {"AForeignFile", [] { return std::string("<?xml version=\"1.0\"?>\n<a/>\n"); },
                    JournalReading::End::Damaged, {}},
        DamageCase {"AnAbsurdLength", [] { return JournalOf({Three[0]}) + "L 99999999 00000000\nx\n"; },
                    JournalReading::End::Damaged, {Three[0]}},
};

std::string CaseName(const ::testing::TestParamInfo<DamageCase> &row)
{
    return row.param.name;
}

INSTANTIATE_TEST_SUITE_P(Bytes, JournalDamage, ::testing::ValuesIn(DamageCases), CaseName);

TEST(JournalFormat, StoreRecordsPastDamageCountTheLinesRead)
{
    const FileIdentity stored {1, 2, 3, 4, 5};
    const std::string bytes =
        JournalOf({Three[0]}) + "garbage\n" + RecordsOf({Three[1]}) + EncodeStoreRecord(stored) + RecordsOf({Three[2]});
    const JournalReading reading = ReadJournal(bytes);
    EXPECT_EQ(reading.lines, Three);
    ASSERT_EQ(reading.stores.size(), 1u);
    // Counts the lines that were read and not the bytes or the damage between them: one before the
    // garbage and one after it.
    EXPECT_EQ(reading.stores[0].linesBefore, 2u);
}

TEST(DayBlocks, OneBlockADayOldestDayFirstNewestLineFirst)
{
    // Two orders meet here: the days go from old to new, as the history file adds them at its end,
    // while within a day the newest line comes first. The break inside the second text stays as it
    // is.
    const std::vector<DayBlock> blocks = DayBlocksOf(Three);
    ASSERT_EQ(blocks.size(), 2u);
    EXPECT_EQ(blocks[0].key, "D2004-5-17");
    EXPECT_EQ(blocks[0].text,
              "(23:59:59)\r\nPC2对PC1说：two\r\nlines　\r\n(23:59:58)\r\nPC1对大家说：第一行　\r\n");
    EXPECT_EQ(blocks[1].key, "D2004-5-18");
    EXPECT_EQ(blocks[1].text, "(00:00:01)\r\n***PC3现在在线　\r\n");
}

// ---- the journal's files ----

class JournalFiles : public ::testing::Test {
protected:
    std::string Journal() const { return history + ".journal"; }
    std::string Storing() const { return history + ".journal.storing"; }
    bool Exists(const std::string &fileName) const { return fs::exists(fileName); }

    // A run that takes lines and is then killed: nothing after the last
    // line, which the writer has synced by the time it is gone.
    void RunTaking(const Lines &lines)
    {
        // Going out of scope ends the run. The destructor makes no store, so the lines remain in
        // the journal file.
        HistoryJournal journal(history);
        journal.Start();
        for (const JournalLine &line : lines)
            Take(journal, line);
    }

    Lines Leftover()
    {
        // A new object stands for the next start of the program. This is no mere look: reading the
        // leftover can cut a file back or remove the storing journal, so tests check the files
        // before they call it.
        HistoryJournal journal(history);
        return journal.ReadLeftover().lines;
    }

    static void Take(HistoryJournal &journal, const JournalLine &line) { journal.Append(line.date, line.stamp, line.text); }

    // A store of the lines through the history file, as the keeper runs it.
    bool Store(HistoryJournal &journal, unsigned store, const Lines &lines)
    {
        // The callback lets the journal note the new file before it takes the old one's place.
        // Stored is not called here; a test that leaves it out plays a kill right after the
        // replacement.
        return file.StoreDayBlocks(DayBlocksOf(lines), [&](int fd) { return journal.Replacing(store, fd); });
    }

    TempFolder folder;
    // The journals' names are made from this one, so they lie in the same folder as the history
    // file.
    std::string history = folder.file("History.dat");
    HistoryView17 view;
    THistoryFile file {view, history};
};

TEST_F(JournalFiles, EveryLineTakenIsLeftWhenTheRunEndsWithoutAStore)
{
    RunTaking(Three);
    EXPECT_EQ(ReadJournal(ReadBytes(Journal())).lines, Three);
    EXPECT_EQ(Leftover(), Three);
}

TEST_F(JournalFiles, AStoreTakesItsLinesAndTheLinesThatCameAfterStay)
{
    {
        HistoryJournal journal(history);
        journal.Start();
        Take(journal, Three[0]);
        const unsigned store = journal.BeginStore();
        // Taken after the store began, so it goes to a new journal and not to the storing one, and
        // it must outlive the removal of the latter.
        Take(journal, Three[1]);
        ASSERT_TRUE(Store(journal, store, {Three[0]}));
        journal.Stored(store);
    }
    EXPECT_FALSE(Exists(Storing()));
    EXPECT_EQ(ReadJournal(ReadBytes(Journal())).lines, Lines {Three[1]});
    EXPECT_EQ(Leftover(), Lines {Three[1]});
}

// A folder where the journal should be stands for a read-only folder or a
// full disk: the journal is lost, not the store.
TEST_F(JournalFiles, AJournalThatCannotBeWrittenKeepsNoStoreBack)
{
    fs::create_directory(Journal());
    {
        HistoryJournal journal(history);
        journal.Start();
        for (const JournalLine &line : Three)
            Take(journal, line);
        const unsigned store = journal.BeginStore();
        // The replacing step has to agree even though there is no journal to write the note in;
        // otherwise a journal in trouble would also stop the history from being stored.
        EXPECT_TRUE(Store(journal, store, Three));
        journal.Stored(store);
    }
    EXPECT_NE(ReadBytes(history).find("two"), std::string::npos);
    EXPECT_EQ(Leftover(), Lines {}) << "stored lines are not stored again";
}

// A store that failed leaves its storing journal; the next store takes its
// lines and the journal's: a kill, before that store or after it, then loses
// none of them and doubles none.
class AfterAFailedStore : public JournalFiles, public ::testing::WithParamInterface<bool> {};

TEST_P(AfterAFailedStore, TheNextStoreTakesBothStoresLinesOnce)
{
    const bool nextStored = GetParam();
    {
        HistoryJournal journal(history);
        journal.Start();
        Take(journal, Three[0]);
        journal.BeginStore();
        // That store failed: no Stored.
        Take(journal, Three[1]);
        // Takes the lines of the failed store together with the one that came since. The third
        // line comes later and belongs to neither.
        const unsigned store = journal.BeginStore();
        Take(journal, Three[2]);
        if (nextStored) {
            ASSERT_TRUE(Store(journal, store, {Three[0], Three[1]}));
        }
        // Killed, before the storing journal went.
    }
    // If the store went through, the note in the storing journal matches the history file, so its
    // two lines are dropped and only the third is left. If it never ran, the three lines come back
    // in their order.
    EXPECT_EQ(Leftover(), nextStored ? Lines {Three[2]} : Three);
}

INSTANTIATE_TEST_SUITE_P(KilledWhenTheNextStore, AfterAFailedStore, ::testing::Values(false, true),
                         [](const auto &row) { return row.param ? std::string("WasOver") : std::string("HadNotRun"); });

// No line came after the failed store: the one that follows still takes
// its storing journal, so its lines are not stored again at the next start.
TEST_F(JournalFiles, AStoreTriedAgainWithoutNewLinesTakesTheFailedStoresJournal)
{
    {
        HistoryJournal journal(history);
        journal.Start();
        Take(journal, Three[0]);
        journal.BeginStore();
        const unsigned again = journal.BeginStore();
        // Zero would mean there is nothing to store. No line is new here, but the lines of the
        // failed store still wait, so this must be a real store.
        ASSERT_NE(again, 0u);
        ASSERT_TRUE(Store(journal, again, {Three[0]}));
        // Killed before the storing journal went.
    }
    EXPECT_EQ(Leftover(), Lines {});
}

// Faults that keep the journal from being written, and their end.
struct WriteFault {
    const char *name;
    std::function<void(const std::string &journal)> begin;
    std::function<void(const std::string &journal)> end;
    const char *reason;
};

void PrintTo(const WriteFault &row, std::ostream *out)
{
    *out << row.name;
}

// A limit on the size of the files this process writes, while it is set.
std::optional<FileSizeLimit> &SizeLimit()
{
    // Kept between the two functions of a row: one sets the limit, the other lifts it by emptying
    // this.
    static std::optional<FileSizeLimit> limit;
    return limit;
}

// The lines written into a journal that is still taking them.
Lines Written(const std::string &journal)
{
    // The writer may be in the middle of a record; the reader then gives only the whole ones, so
    // polling is possible at any moment.
    return ReadJournal(ReadBytes(journal)).lines;
}

template <typename Condition>
bool Eventually(Condition condition)
{
    // Tries for about five seconds, 500 times 10 ms, and goes on as soon as the condition holds.
    // The condition is asked once more for the result, so it must bear being called again.
    for (int wait = 0; wait < 500 && !condition(); ++wait)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return condition();
}

class JournalWriteFault : public JournalFiles, public ::testing::WithParamInterface<WriteFault> {
protected:
    // Written by the journal's writer.
    std::vector<std::string> Told()
    {
        // The notices arrive on the writer's thread, so the list is copied out under the lock.
        const std::lock_guard lock(m_toldMutex);
        return m_told;
    }
    HistoryJournal::TroubleNotice Teller()
    {
        return [this](const std::string &why) {
            const std::lock_guard lock(m_toldMutex);
            m_told.push_back(why);
        };
    }

    // Given to the journal as its time between attempts, so the tests need not sit through a long
    // wait.
    static constexpr std::chrono::milliseconds QuickRetry {20};

private:
    std::mutex m_toldMutex;
    std::vector<std::string> m_told;
};

TEST_P(JournalWriteFault, LinesAreToldOnceKeptAndWrittenOnceTheyCanBe)
{
    const Lines four = Concat(Three, {{May18, "00:00:02", "PC1对大家说：第四行　"}});
    {
        HistoryJournal journal(history, QuickRetry);
        journal.Start(Teller());
        // Comes before the first line is taken. The journal file is made only when there is
        // something to write, so a folder can still take its place.
        GetParam().begin(Journal());
        for (const JournalLine &line : Three)
            Take(journal, line);
        ASSERT_TRUE(Eventually([&] { return !Told().empty(); }));
        Take(journal, four[3]);
        // Room for about ten more attempts, which must not bring a second notice.
        std::this_thread::sleep_for(10 * QuickRetry);
        ASSERT_EQ(Told().size(), 1u) << "told once";
        EXPECT_NE(Told()[0].find(fs::absolute(Journal()).string()), std::string::npos) << Told()[0];
        EXPECT_NE(Told()[0].find(GetParam().reason), std::string::npos) << Told()[0];

        GetParam().end(Journal());
        // The lines kept in memory must reach the file in order and once each, the one taken
        // during the fault included.
        EXPECT_TRUE(Eventually([&] { return Written(Journal()) == four; })) << Written(Journal()).size();
        // An attempt that ran out of room may have written part of a record; nothing of it may
        // remain between the whole ones.
        EXPECT_EQ(ReadJournal(ReadBytes(Journal())).end, JournalReading::End::Whole);
        EXPECT_EQ(Told().size(), 1u);
        // Killed.
    }
    EXPECT_EQ(Leftover(), four);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, JournalWriteFault,
    ::testing::Values(
        WriteFault {"AFolderInTheWay", [](const std::string &journal) { fs::create_directory(journal); },
                    [](const std::string &journal) { fs::remove(journal); }, "那里是一个文件夹"},
        WriteFault {"NoRoomForMore",
                    // Room for the first line and a record, not for all.
                    [](const std::string &) { SizeLimit().emplace(120); },
                    [](const std::string &) { SizeLimit().reset(); },
                    "文件超过了允许的大小"}),
    [](const auto &row) { return std::string(row.param.name); });
struct WrittenCase {
    const char *name;
    bool started;
    std::size_t lines;
    bool storeBegun;
    // Puts a folder in the journal's place.
    bool unwritable;
    // The lines on disk, in the journal and the storing one, when told.
    std::size_t onDisk;
};

class WhenWritten : public JournalFiles, public ::testing::WithParamInterface<WrittenCase> {};

// A receipt waits for this: what it confirms must be on disk by then, also
// when a store renamed the journal meanwhile; a journal that cannot be
// written does not hold the receipt back for ever.
TEST_P(WhenWritten, RunsOnceTheLinesTakenSoFarAreOnDisk)
{
    const WrittenCase &c = GetParam();
    if (c.unwritable)
        fs::create_directory(Journal());
    HistoryJournal journal(history);
    if (c.started)
        journal.Start();
    for (std::size_t line = 0; line < c.lines; ++line)
        journal.Append(Three[line].date, Three[line].stamp, Three[line].text);
    if (c.storeBegun)
        journal.BeginStore();
    std::promise<std::size_t> told;
    // The function may run on another thread, so its count comes back through a promise. It reads
    // the files at the very moment it is called, which is what the test is about.
    journal.WhenWritten([&] {
        std::size_t lines = 0;
        // Both names are counted, since a store that has begun moves the lines to the storing
        // journal. A folder in the way is no regular file and is passed over.
        for (const std::string &name : {Journal(), Storing()}) {
            if (fs::is_regular_file(name))
                lines += ReadJournal(ReadBytes(name)).lines.size();
        }
        told.set_value(lines);
    });
    std::future<std::size_t> onDisk = told.get_future();
    // Checked with a time limit first, because getting the value would otherwise block for ever if
    // the function were never called.
    ASSERT_EQ(onDisk.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(onDisk.get(), c.onDisk);
}

// In the rows that were not started or cannot be written, two lines were taken and none is on
// disk, and still the function must run.
INSTANTIATE_TEST_SUITE_P(
    Journal, WhenWritten,
    ::testing::Values(WrittenCase {"NotStarted", false, 2, false, false, 0},
                      WrittenCase {"NothingWaiting", true, 0, false, false, 0},
                      WrittenCase {"LinesWaiting", true, 3, false, false, 3},
                      WrittenCase {"LinesTakenByAStore", true, 2, true, false, 2},
                      WrittenCase {"Unwritable", true, 2, false, true, 0}),
    [](const auto &param) { return std::string(param.param.name); });

TEST_F(JournalFiles, NoLinesNoStoreAndNoFile)
{
    {
        HistoryJournal journal(history);
        journal.Start();
        // Zero is the answer for a store without lines, and neither of the two files is made for
        // it.
        EXPECT_EQ(journal.BeginStore(), 0u);
    }
    EXPECT_FALSE(Exists(Journal()));
    EXPECT_FALSE(Exists(Storing()));
}

TEST_F(JournalFiles, AKillAfterTheHistoryFileWasReplacedStoresNothingTwice)
{
    {
        HistoryJournal journal(history);
        journal.Start();
        for (const JournalLine &line : Three)
            Take(journal, line);
        const unsigned store = journal.BeginStore();
        // The replacing step has noted the identity of the file that is now the history file.
        // Because the note matches, the next start knows the lines are in it, returns none and
        // removes the storing journal.
        ASSERT_TRUE(Store(journal, store, Three));
        // Killed here: the storing journal was never removed.
    }
    ASSERT_TRUE(Exists(Storing()));
    EXPECT_EQ(Leftover(), Lines {});
    EXPECT_FALSE(Exists(Storing()));
}

TEST_F(JournalFiles, AKillBeforeTheHistoryFileWasReplacedLosesNothing)
{
    {
        HistoryJournal journal(history);
        journal.Start();
        for (const JournalLine &line : Three)
            Take(journal, line);
        const unsigned store = journal.BeginStore();
        // The new file was written and noted, but never took the old one's place.
        const std::string other = folder.file("History.dat.tmp-1");
        WriteBytes(other, "new");
        // Reading access is enough, as only the file's identity is noted. The test closes the
        // descriptor itself; the journal does not take it over.
        const int fd = open(other.c_str(), O_RDONLY);
        ASSERT_TRUE(journal.Replacing(store, fd));
        close(fd);
        fs::remove(other);
    }
    // The noted file never became the history file, so the note does not match and the lines are
    // given back.
    EXPECT_EQ(Leftover(), Three);
}

TEST_F(JournalFiles, LeftLinesAreStoredOnceEvenWhenTheRecoveryIsKilled)
{
    RunTaking(Three);
    {
        HistoryJournal journal(history);
        const HistoryJournal::Leftover leftover = journal.ReadLeftover();
        // The recovery makes its own note before the replacement, as an ordinary store does. The
        // next start finds it and gives back nothing, and each day holds its lines only once.
        ASSERT_TRUE(file.StoreDayBlocks(DayBlocksOf(leftover.lines),
                                        [&](int fd) { return journal.LeftoverReplacing(fd); }));
        // Killed before LeftoverStored.
    }
    EXPECT_EQ(Leftover(), Lines {});
    EXPECT_EQ(file.ReadDayRecord("D2004-5-17"), DayBlocksOf(Three)[0].text);
    EXPECT_EQ(file.ReadDayRecord("D2004-5-18"), DayBlocksOf(Three)[1].text);
}

TEST_F(JournalFiles, ACutTailIsCutBackToTheWholeRecords)
{
    const std::string bytes = JournalOf(Three);
    // Five bytes short, the third record is no longer whole. Two lines come back and the file is
    // cut to them, so that later records would not follow a broken one.
    WriteBytes(Journal(), bytes.substr(0, bytes.size() - 5));
    EXPECT_EQ(Leftover(), Lines(Three.begin(), Three.begin() + 2));
    EXPECT_EQ(ReadBytes(Journal()), JournalOf({Three[0], Three[1]}));
}

// Killed during stores, two runs left the new files of the history file and
// of the journals; the start removes them, not the files of a run that lives.
TEST_F(JournalFiles, TheNewFilesOfDeadRunsGoAtStart)
{
    // Gives a process number that belonged to a real process and is now free. The child leaves
    // with _exit, so it does not run the exit handlers or flush the buffers it shares in copy with
    // the test.
    const pid_t dead = fork();
    if (dead == 0)
        _exit(0);
    // Until it is waited for, an ended child keeps its number and would still look alive.
    waitpid(dead, nullptr, 0);
    const std::string left = ".tmp-" + std::to_string(dead) + "-0";
    const std::vector<std::string> deadRuns = {history + left, Journal() + left, Storing() + left};
    for (const std::string &fileName : deadRuns)
        WriteBytes(fileName, "part of a file");
    // Carries the number of this very process, which lives, so the file must stay.
    const std::string ours = history + ".tmp-" + std::to_string(getpid()) + "-0";
    WriteBytes(ours, "part of a file");
    RunTaking(Three);
    EXPECT_EQ(Leftover(), Three);
    for (const std::string &fileName : deadRuns)
        EXPECT_FALSE(Exists(fileName)) << fileName;
    EXPECT_TRUE(Exists(ours));
}

TEST_F(JournalFiles, TheStoringJournalsLinesComeFirst)
{
    // The lines set apart for a store are older than those in the journal, and a history in the
    // right order depends on reading them first.
    WriteBytes(Storing(), JournalOf({Three[0]}));
    WriteBytes(Journal(), JournalOf({Three[1], Three[2]}));
    EXPECT_EQ(Leftover(), Three);
}

// Every damaged journal of the table, left by a run: kept aside whole, and
// every whole record given back and left alone in its place for the store.
class DamagedJournalFile : public JournalFiles, public ::testing::WithParamInterface<DamageCase> {};

TEST_P(DamagedJournalFile, IsKeptAsideAndEveryWholeRecordStays)
{
    const std::string damaged = GetParam().bytes();
    WriteBytes(Journal(), damaged);
    HistoryJournal journal(history);
    const HistoryJournal::Leftover leftover = journal.ReadLeftover();
    // Damage is not a failure: the lines that could be read are given back and can be stored.
    EXPECT_FALSE(leftover.failed);
    EXPECT_EQ(leftover.lines, GetParam().lines);
    ASSERT_EQ(leftover.keptAside.size(), 1u);
    EXPECT_EQ(ReadBytes(leftover.keptAside[0]), damaged);
    // With no whole record, the damaged journal leaves nothing in its place. Otherwise a new
    // journal with just the whole records stands there, so a kill before the store does not lose
    // them.
    if (GetParam().lines.empty())
        EXPECT_FALSE(Exists(Journal()));
    else
        EXPECT_EQ(ReadBytes(Journal()), JournalOf(GetParam().lines));
}

// Leaves out the rows with a cut tail, since such a journal is only cut back and not kept aside.
std::vector<DamageCase> DamagedCases()
{
    std::vector<DamageCase> damaged;
    std::copy_if(DamageCases.begin(), DamageCases.end(), std::back_inserter(damaged),
                 [](const DamageCase &row) { return row.end == JournalReading::End::Damaged; });
    return damaged;
}

INSTANTIATE_TEST_SUITE_P(Files, DamagedJournalFile, ::testing::ValuesIn(DamagedCases()), CaseName);

} // namespace
