#include "history/HistoryJournal.h"
#include "history/JournalFormat.h"
#include "history/Unit_History.h"
#include "tests/unit/xml_test_support.h"

#include <gtest/gtest.h>

#include <future>

#include <fcntl.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using Lines = std::vector<JournalLine>;

constexpr std::chrono::year_month_day May17 {std::chrono::year {2004}, std::chrono::May, std::chrono::day {17}};
constexpr std::chrono::year_month_day May18 {std::chrono::year {2004}, std::chrono::May, std::chrono::day {18}};

const Lines Three = {
    {May17, "23:59:58", "PC1对大家说：第一行　"},
    {May17, "23:59:59", "PC2对PC1说：two\r\nlines　"},
    {May18, "00:00:01", "***PC3现在在线　"},
};

std::string JournalOf(const Lines &lines)
{
    std::string bytes(JournalFirstLine);
    for (const JournalLine &line : lines)
        bytes += EncodeLineRecord(line);
    return bytes;
}

class HistoryView17 final : public HistoryView {
public:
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
    const FileIdentity stored {1, 2, 3, 4, 5};
    const std::string bytes = JournalOf({Three[0], Three[1]}) + EncodeStoreRecord(stored) + EncodeLineRecord(Three[2]);
    const JournalReading reading = ReadJournal(bytes);
    EXPECT_EQ(reading.end, JournalReading::End::Whole);
    EXPECT_EQ(reading.lines, Three);
    ASSERT_EQ(reading.stores.size(), 1u);
    EXPECT_EQ(reading.stores[0].linesBefore, 2u);
    EXPECT_EQ(reading.stores[0].stored, stored);
}

TEST(JournalFormat, ACutAnywhereKeepsEveryWholeRecordBeforeIt)
{
    const std::string bytes = JournalOf(Three);
    std::vector<std::size_t> ends {JournalFirstLine.size()};
    for (std::size_t i = 0; i < Three.size(); ++i)
        ends.push_back(ends.back() + EncodeLineRecord(Three[i]).size());
    for (std::size_t cut = 0; cut <= bytes.size(); ++cut) {
        const JournalReading reading = ReadJournal(std::string_view(bytes).substr(0, cut));
        const auto whole = static_cast<std::size_t>(std::upper_bound(ends.begin() + 1, ends.end(), cut) - ends.begin() - 1);
        const bool atBoundary = cut == 0 || std::find(ends.begin(), ends.end(), cut) != ends.end();
        EXPECT_EQ(reading.lines, Lines(Three.begin(), Three.begin() + static_cast<std::ptrdiff_t>(whole))) << cut;
        EXPECT_EQ(reading.end, atBoundary ? JournalReading::End::Whole : JournalReading::End::CutTail) << cut;
        if (cut >= JournalFirstLine.size()) {
            EXPECT_EQ(reading.wholeBytes, ends[whole]) << cut;
        }
    }
}

struct DamageCase {
    const char *name;
    std::function<std::string()> bytes;
    JournalReading::End end;
    std::size_t lines;
};

class JournalDamage : public ::testing::TestWithParam<DamageCase> {};

TEST_P(JournalDamage, ReadsTheWholeRecordsBeforeIt)
{
    const JournalReading reading = ReadJournal(GetParam().bytes());
    EXPECT_EQ(reading.end, GetParam().end);
    EXPECT_EQ(reading.lines, Lines(Three.begin(), Three.begin() + static_cast<std::ptrdiff_t>(GetParam().lines)));
}

std::string FlippedInSecondRecord()
{
    std::string bytes = JournalOf(Three);
    bytes[JournalFirstLine.size() + EncodeLineRecord(Three[0]).size() + 20] ^= 0x20;
    return bytes;
}

INSTANTIATE_TEST_SUITE_P(
    Bytes, JournalDamage,
    ::testing::Values(
        DamageCase {"ZerosAfterTheLastRecord", [] { return JournalOf(Three) + std::string(4096, '\0'); },
                    JournalReading::End::CutTail, 3},
        DamageCase {"ZerosInTheLastRecord",
                    [] {
                        std::string bytes = JournalOf(Three);
                        std::fill(bytes.end() - 10, bytes.end(), '\0');
                        return bytes;
                    },
                    JournalReading::End::CutTail, 2},
        DamageCase {"AByteChangedInTheMiddle", FlippedInSecondRecord, JournalReading::End::Damaged, 1},
        DamageCase {"GarbageBetweenRecords",
                    [] { return JournalOf({Three[0]}) + "garbage\n" + EncodeLineRecord(Three[1]); },
                    JournalReading::End::Damaged, 1},
        DamageCase {"AForeignFile", [] { return std::string("<?xml version=\"1.0\"?>\n<a/>\n"); },
                    JournalReading::End::Damaged, 0},
        DamageCase {"AnAbsurdLength", [] { return JournalOf({Three[0]}) + "L 99999999 00000000\nx\n"; },
                    JournalReading::End::Damaged, 1}),
    [](const auto &row) { return std::string(row.param.name); });

TEST(DayBlocks, OneBlockADayOldestDayFirstNewestLineFirst)
{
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
        HistoryJournal journal(history);
        journal.Start();
        for (const JournalLine &line : lines)
            journal.Append(line.date, line.stamp, line.text);
    }

    Lines Leftover()
    {
        HistoryJournal journal(history);
        return journal.ReadLeftover().lines;
    }

    // A store of the lines through the history file, as the keeper runs it.
    bool Store(HistoryJournal &journal, unsigned store, const Lines &lines)
    {
        return file.StoreDayBlocks(DayBlocksOf(lines), [&](int fd) { return journal.Replacing(store, fd); });
    }

    TempFolder folder;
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
        journal.Append(Three[0].date, Three[0].stamp, Three[0].text);
        const unsigned store = journal.BeginStore();
        journal.Append(Three[1].date, Three[1].stamp, Three[1].text);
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
    HistoryJournal journal(history);
    journal.Start();
    for (const JournalLine &line : Three)
        journal.Append(line.date, line.stamp, line.text);
    const unsigned store = journal.BeginStore();
    EXPECT_TRUE(Store(journal, store, Three));
    journal.Stored(store);
    EXPECT_NE(ReadBytes(history).find("two"), std::string::npos);
}

struct WrittenCase {
    const char *name;
    bool started;
    std::size_t lines;
    bool storeBegun;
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
    journal.WhenWritten([&] {
        std::size_t lines = 0;
        for (const std::string &file : {Journal(), Storing()}) {
            if (fs::is_regular_file(file))
                lines += ReadJournal(ReadBytes(file)).lines.size();
        }
        told.set_value(lines);
    });
    std::future<std::size_t> onDisk = told.get_future();
    ASSERT_EQ(onDisk.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(onDisk.get(), c.onDisk);
}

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
            journal.Append(line.date, line.stamp, line.text);
        const unsigned store = journal.BeginStore();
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
            journal.Append(line.date, line.stamp, line.text);
        const unsigned store = journal.BeginStore();
        // The new file was written and noted, but never took the old one's place.
        const std::string other = folder.file("History.dat.tmp-1");
        WriteBytes(other, "new");
        const int fd = open(other.c_str(), O_RDONLY);
        ASSERT_TRUE(journal.Replacing(store, fd));
        close(fd);
        fs::remove(other);
    }
    EXPECT_EQ(Leftover(), Three);
}

TEST_F(JournalFiles, LeftLinesAreStoredOnceEvenWhenTheRecoveryIsKilled)
{
    RunTaking(Three);
    {
        HistoryJournal journal(history);
        const HistoryJournal::Leftover leftover = journal.ReadLeftover();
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
    WriteBytes(Journal(), bytes.substr(0, bytes.size() - 5));
    EXPECT_EQ(Leftover(), Lines(Three.begin(), Three.begin() + 2));
    EXPECT_EQ(ReadBytes(Journal()), JournalOf({Three[0], Three[1]}));
}

TEST_F(JournalFiles, ADamagedJournalIsKeptAsideAndItsWholeRecordsStay)
{
    const std::string damaged = FlippedInSecondRecord();
    WriteBytes(Journal(), damaged);
    HistoryJournal journal(history);
    const HistoryJournal::Leftover leftover = journal.ReadLeftover();
    EXPECT_EQ(leftover.lines, Lines {Three[0]});
    ASSERT_EQ(leftover.keptAside.size(), 1u);
    EXPECT_EQ(ReadBytes(leftover.keptAside[0]), damaged);
    EXPECT_EQ(ReadBytes(Journal()), JournalOf({Three[0]}));
}

TEST_F(JournalFiles, TheStoringJournalsLinesComeFirst)
{
    WriteBytes(Storing(), JournalOf({Three[0]}));
    WriteBytes(Journal(), JournalOf({Three[1], Three[2]}));
    EXPECT_EQ(Leftover(), Three);
}

} // namespace
