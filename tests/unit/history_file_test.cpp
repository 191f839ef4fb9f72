/*
 * Checks how chat transcript text gets into an XML history file with one element per day, and when
 * the keeper of the pending log lets a store happen. The history object works on a real file in a
 * temporary folder, while a fake view supplies the date and records what would be shown; results
 * are read back through the history object or from the file itself. For the keeper, the timer, the
 * background store, the clock and the journal are fakes moved by hand. Lines go from the log to
 * the background store, which passes them to the history file when run, and the keeper must then
 * be told the outcome before it drops them from the log.
 */
#include "history/PendingLogKeeper.h"
#include "history/Unit_History.h"
#include "messaging/Transcript.h"
#include "tests/unit/xml_test_support.h"
#include "util/Gb18030.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Texts = std::vector<std::string>;

// Compared with the first bytes of the file, so the quotes, the spaces and the order of the
// attributes all count.
const std::string Declaration = R"(<?xml version="1.0" encoding="gb2312" standalone="yes"?>)";
// Compared byte for byte: the comma is the ASCII one, the closing mark the full-width one. A store
// error puts its cause before this line, so tests look for it at the end of the message.
const std::string Failure = "文件读错误,请检查是否有足够的磁盘空间！";
constexpr std::chrono::year_month_day May17 {std::chrono::year {2004}, std::chrono::May, std::chrono::day {17}};
constexpr std::chrono::year_month_day May18 {std::chrono::year {2004}, std::chrono::May, std::chrono::day {18}};

// The clock and the boxes, recorded.
class FakeView : public HistoryView {
public:
    // Tests that read the key "D2004-5-17" rely on this default; a test changes it between stores
    // to move to another day.
    std::chrono::year_month_day today = May17;
    Texts notices;
    Texts errors;
    // Runs as a notice is shown, as events would while a box is open.
    std::function<void()> whileNoticeOpen;
    // Runs as a store asks for the date.
    std::function<void()> whileStoring;

    std::chrono::year_month_day Today() const override
    {
        // The hook runs before the date is returned. Keeper tests use it to move their clock
        // forward, which makes a store seem to take time.
        if (whileStoring)
            whileStoring();
        return today;
    }
    void ShowNotice(const std::string &text) override
    {
        // Recorded before the hook runs, so the notice already counts while the box is open.
        notices.push_back(text);
        if (whileNoticeOpen)
            whileNoticeOpen();
    }
    void ShowError(const std::string &text) override { errors.push_back(text); }
};

// A history file written as Windows writes it: GBK bytes under "gb2312".
std::string GbkHistory(const std::string &days)
{
    // An empty argument gives a well-formed file whose root element holds no days.
    return Declaration + "\n" + Gbk("<MireloChatHistory>" + days + "</MireloChatHistory>");
}

class HistoryFileTest : public ::testing::Test {
protected:
    std::string FileBytes() const { return ReadBytes(path); }

    // The day records in file order: key and text.
    std::vector<std::pair<std::string, std::string>> FileDays() const
    {
        // A fresh document is loaded instead of asking the history object, so the order of the
        // days shows and so do days no test asks for by key.
        XmlDocument doc;
        doc.LoadFromFile(path);
        std::vector<std::pair<std::string, std::string>> days;
        for (XmlNode day = doc.DocumentElement().ChildNodes().First(); day; day = day.NextSibling())
            days.emplace_back(day.NodeName(), day.Text());
        return days;
    }

    Texts KeptFiles() const
    {
        // Bare names without the folder, in whatever order the directory gives them; callers check
        // the count before they use the first one.
        Texts kept;
        for (const auto &entry : fs::directory_iterator(folder.path())) {
            const std::string name = entry.path().filename().string();
            if (name.starts_with("History.dat.bad-"))
                kept.push_back(name);
        }
        return kept;
    }

    // The order of these members matters: the path is made from the folder, and the history object
    // takes the view and the path. Destruction runs backwards, so the history object goes before
    // what it was given.
    TempFolder folder;
    std::string path = folder.file("History.dat");
    FakeView view;
    THistoryFile history {view, path};
};

using DayList = std::vector<std::pair<std::string, std::string>>;

// ---- day keys and texts ----

TEST(DayKey, YearMonthDayWithoutLeadingZeros)
{
    using namespace std::chrono;
    // The key is also the name of the day's XML element, and an XML name cannot begin with a
    // digit, so the leading letter is needed.
    EXPECT_EQ(DayKey(May17), "D2004-5-17");
    EXPECT_EQ(DayKey(year {2024} / December / 1), "D2024-12-1");
    EXPECT_EQ(DayKey(year {2025} / January / 9), "D2025-1-9");
}

struct TextCase {
    // Becomes part of the test's name, where GoogleTest accepts only letters, digits and
    // underscores.
    const char *label;
    std::string text;
    std::string kept;
};

class HistoryTextTest : public ::testing::TestWithParam<TextCase> {};

// One square stands for one character, not for one byte: U+FFFE and U+FFFF take three bytes each
// in UTF-8, and the row with both expects two squares. Below U+0020, XML 1.0 allows only tab, LF
// and CR.
TEST_P(HistoryTextTest, ForbiddenCharactersBecomeSquares)
{
    EXPECT_EQ(HistoryText(GetParam().text), GetParam().kept);
}

// The "nul" row passes the length 3, because a string built from the bare literal would end at the
// zero byte. The markup row comes back unchanged: escaping is not done by this function but when
// the XML is written.
INSTANTIATE_TEST_SUITE_P(
    Characters, HistoryTextTest,
    ::testing::Values(TextCase {"plain", "PC1对大家说：hi　\r\n", "PC1对大家说：hi　\r\n"},
                      TextCase {"tab_kept", "a\tb", "a\tb"},
                      TextCase {"nul", std::string("a\0b", 3), "a□b"},
                      TextCase {"controls", "\x01\x08\x0B\x0C\x1B\x1F", "□□□□□□"},
                      TextCase {"non_characters", "x\uFFFE\uFFFFy", "x□□y"},
                      TextCase {"nearby_characters_kept", "\uFFFD\uFFEE\u00A0\x7F", "\uFFFD\uFFEE\u00A0\x7F"},
                      TextCase {"markup_untouched", "<b>&amp;<img src=x>", "<b>&amp;<img src=x>"}),
    [](const auto &row) { return std::string(row.param.label); });

// ---- storing ----

TEST_F(HistoryFileTest, FirstStoreWritesTheFileWithTheDay)
{
    EXPECT_TRUE(history.AppendDayRecord("(09:05:07)\r\nPC1对大家说：你好　\r\n"));
    // CR LF survives the round trip. An XML parser turns a literal CR LF into LF, so the CR has to
    // be in the file as a character reference.
    EXPECT_EQ(FileDays(), (DayList {{"D2004-5-17", "(09:05:07)\r\nPC1对大家说：你好　\r\n"}}));
    const std::string bytes = FileBytes();
    EXPECT_TRUE(bytes.starts_with(Declaration)) << bytes;
    EXPECT_NE(bytes.find("<MireloChatHistory>"), std::string::npos) << bytes;
    EXPECT_NE(bytes.find("<D2004-5-17>"), std::string::npos) << bytes;
    // The text is looked for in its GB18030 form, which for these characters is the same two bytes
    // each as in GB2312. A file written as UTF-8 under this declaration would fail here.
    EXPECT_NE(bytes.find(Utf8ToGb18030("你好　")), std::string::npos) << "GB2312 bytes";
    EXPECT_TRUE(view.notices.empty());
    EXPECT_TRUE(view.errors.empty());
}

TEST_F(HistoryFileTest, SecondStoreOfTheDayGoesInFront)
{
    // The day already has a record, with an older day before it. The new text must join that
    // record at its front, and the older day must keep its place and its content.
    WriteBytes(path, GbkHistory("<D2004-5-16>old day\r\n</D2004-5-16><D2004-5-17>(09:00:00)\r\nfirst\r\n</D2004-5-17>"));
    EXPECT_TRUE(history.AppendDayRecord("(10:00:00)\r\nsecond\r\n"));
    // Line breaks written bare come back as LF alone, as XML reads them.
    EXPECT_EQ(FileDays(), (DayList {{"D2004-5-16", "old day\n"},
                                    {"D2004-5-17", "(10:00:00)\r\nsecond\r\n(09:00:00)\nfirst\n"}}));
}

TEST_F(HistoryFileTest, NewDayGoesAtTheEnd)
{
    ASSERT_TRUE(history.AppendDayRecord("a\r\n"));
    view.today = May18;
    ASSERT_TRUE(history.AppendDayRecord("b\r\n"));
    // Back to the first day, whose record is no longer the last one. The store must find it by its
    // key and put "c" before "a"; a store that looked only at the last record would add a second
    // record for the same day.
    view.today = May17;
    ASSERT_TRUE(history.AppendDayRecord("c\r\n"));
    EXPECT_EQ(FileDays(), (DayList {{"D2004-5-17", "c\r\na\r\n"}, {"D2004-5-18", "b\r\n"}}));
}

class EmptyTextTest : public HistoryFileTest, public ::testing::WithParamInterface<bool> {};

TEST_P(EmptyTextTest, LeavesTheFileAlone)
{
    const bool fileExists = GetParam();
    const std::string before = GbkHistory("<D2004-5-17>x</D2004-5-17>");
    if (fileExists)
        WriteBytes(path, before);
    // An empty text counts as success, but neither creates a file nor rewrites one. The bytes are
    // compared because a rewrite could change the form and still hold the same days.
    EXPECT_TRUE(history.AppendDayRecord(""));
    EXPECT_EQ(fs::exists(path), fileExists);
    if (fileExists) {
        EXPECT_EQ(FileBytes(), before);
    }
}

INSTANTIATE_TEST_SUITE_P(File, EmptyTextTest, ::testing::Bool(),
                         [](const auto &row) { return row.param ? "existing" : "missing"; });

TEST_F(HistoryFileTest, TextsComeBackAsTheyWereStored)
{
    // Holds what XML gives a meaning to: tags, an entity, both quotes, and "]]>", which may not
    // stand literally in character data. It must come back exactly, CR LF included.
    const std::string text = "PC9对大家说：<b>&amp;<img src=x>]]>\"'　\r\n多行\r\n第二行\r\n";
    ASSERT_TRUE(history.AppendDayRecord(text));
    EXPECT_EQ(history.ReadDayRecord("D2004-5-17"), text);
}

TEST_F(HistoryFileTest, ForbiddenCharactersNeverReachTheFile)
{
    constexpr char Received[] = "nul\0 esc\x1B bell\x07 bad\xFF end\r\n";
    // The array's size less one keeps the zero byte inside the text and drops only the terminator.
    ASSERT_TRUE(history.AppendDayRecord(std::string(Received, sizeof Received - 1)));
    // The second store has to load what the first one wrote. A forbidden character in the file
    // would make it ill-formed, and it would be kept aside with a notice.
    ASSERT_TRUE(history.AppendDayRecord("next\r\n"));
    // The control characters become squares, but the byte 0xFF, which never occurs in UTF-8, comes
    // back as U+FFFD.
    EXPECT_EQ(history.ReadDayRecord("D2004-5-17"), "next\r\nnul□ esc□ bell□ bad\uFFFD end\r\n");
    EXPECT_TRUE(view.notices.empty()) << "the written file loaded again";
}

TEST_F(HistoryFileTest, ControlCharactersLeaveTheFileInGb2312)
{
    constexpr char Received[] = "nul\0 esc\x1B 你好\r\n";
    ASSERT_TRUE(history.AppendDayRecord(std::string(Received, sizeof Received - 1)));
    // Read as GB2312, a smaller set than the GBK of the other tests. The square belongs to it and
    // U+FFFD does not, which is why the text here has no 0xFF byte.
    const std::string utf8 = Iconv("UTF-8", "GB2312", FileBytes());
    EXPECT_NE(utf8.find("nul□ esc□ 你好"), std::string::npos) << utf8;
}

// A day of more than libxml2's default limit for one text node.
TEST_F(HistoryFileTest, DayLargerThanTenMegabytesLoadsAgain)
{
    const std::string line = "(09:05:07)\r\nPC1对大家说：一行聊天记录 a line of the transcript　\r\n";
    std::string big;
    // libxml2 stops at 10,000,000 bytes for one text node unless told otherwise; the loop ends
    // just past 11,000,000.
    while (big.size() < 11'000'000)
        big += line;
    ASSERT_TRUE(history.AppendDayRecord(big));
    // This store must load the big day before it can put its own line in front. If the limit
    // applied, the file would count as damaged, and the checks below would see a notice and a kept
    // file.
    ASSERT_TRUE(history.AppendDayRecord("newest\r\n"));
    EXPECT_TRUE(view.notices.empty());
    EXPECT_TRUE(KeptFiles().empty());
    EXPECT_EQ(history.ReadDayRecord("D2004-5-17"), "newest\r\n" + big);
}

// ---- reading ----

TEST_F(HistoryFileTest, ReadingFindsTheDayOrNothing)
{
    const std::string before = GbkHistory("<D2004-5-16>中文\r\n</D2004-5-16><D2004-5-17>x</D2004-5-17>");
    WriteBytes(path, before);
    EXPECT_EQ(history.ReadDayRecord("D2004-5-16"), "中文\n");
    EXPECT_EQ(history.ReadDayRecord("D2004-5-15"), "");
    // Keys are matched as text, not as dates: the month with a leading zero finds nothing.
    EXPECT_EQ(history.ReadDayRecord("D2004-05-16"), "");
    EXPECT_EQ(FileBytes(), before);
}

TEST_F(HistoryFileTest, ReadingWithoutFileCreatesAnEmptyOne)
{
    // Unlike storing an empty text, reading does create the missing file, with the declaration and
    // a root without days.
    EXPECT_EQ(history.ReadDayRecord("D2004-5-17"), "");
    EXPECT_TRUE(FileDays().empty());
    EXPECT_TRUE(FileBytes().starts_with(Declaration));
    EXPECT_TRUE(view.notices.empty());
}

// ---- damaged files ----

struct DamagedCase {
    const char *label;
    std::string bytes;
    // Whether reading the day sees nothing wrong (the file stays).
    bool readable;
};

class DamagedFileTest : public HistoryFileTest, public ::testing::WithParamInterface<DamagedCase> {};

TEST_P(DamagedFileTest, StoringKeepsItAsideAndTellsOnce)
{
    WriteBytes(path, GetParam().bytes);
    // The first store moves the damaged file aside and starts a new one with "a"; the second finds
    // a good file and puts "b" in front. Hence one kept file and one notice after two stores. This
    // holds for the readable row too, as a store does not write into a day that holds more than
    // text.
    ASSERT_TRUE(history.AppendDayRecord("a\r\n"));
    ASSERT_TRUE(history.AppendDayRecord("b\r\n"));
    EXPECT_EQ(FileDays(), (DayList {{"D2004-5-17", "b\r\na\r\n"}}));
    const Texts kept = KeptFiles();
    ASSERT_EQ(kept.size(), 1U);
    EXPECT_EQ(ReadBytes(folder.file(kept[0])), GetParam().bytes);
    ASSERT_EQ(view.notices.size(), 1U);
    EXPECT_NE(view.notices[0].find((folder.path() / kept[0]).string()), std::string::npos) << view.notices[0];
    EXPECT_TRUE(view.errors.empty());
}

TEST_P(DamagedFileTest, ReadingKeepsAnIllFormedFileAside)
{
    WriteBytes(path, GetParam().bytes);
    // The answer is empty in each row. The day with a comment inside it gives nothing either, but
    // its file is well-formed and so stays where it is, without a notice.
    EXPECT_EQ(history.ReadDayRecord("D2004-5-17"), "");
    EXPECT_EQ(KeptFiles().size(), GetParam().readable ? 0U : 1U);
    EXPECT_EQ(view.notices.size(), GetParam().readable ? 0U : 1U);
}

// The "cut_short" row ends inside the closing tag: 56 bytes of declaration, a line break, 19 bytes
// of root tag, 12 of the day's tag, the "a" and one "<" make 90. An empty file counts as damaged,
// while a missing one does not.
INSTANTIATE_TEST_SUITE_P(
    Files, DamagedFileTest,
    ::testing::Values(DamagedCase {"not_xml", "not xml at all", false},
                      DamagedCase {"cut_short", GbkHistory("<D2004-5-17>a</D2004-5-17>").substr(0, 90), false},
                      DamagedCase {"empty", "", false},
                      DamagedCase {"day_holding_more_than_text",
                                   GbkHistory("<D2004-5-17>a<!-- by hand -->b</D2004-5-17>"), true}),
    [](const auto &row) { return std::string(row.param.label); });

// ---- files that cannot be written ----

struct UnwritableCase {
    const char *label;
    // Prepares the folder; returns the history file's path.
    std::function<std::string(const TempFolder &)> prepare;
    // Permission bits do not hold root back, so such a row proves nothing when run as root and is
    // skipped.
    bool needsNonRoot;
    // A part of the message expected for this cause, looked for anywhere in the error.
    std::string reason;
};

class UnwritableTest : public ::testing::TestWithParam<UnwritableCase> {};

TEST_P(UnwritableTest, TellsOnceWhatAndWhyKeepingTheOldFileAndGoesOn)
{
    if (GetParam().needsNonRoot && geteuid() == 0)
        GTEST_SKIP() << "root writes into read-only folders";
    TempFolder folder;
    FakeView view;
    const std::string path = GetParam().prepare(folder);
    const std::string before = ReadBytes(path);
    THistoryFile history(view, path);
    // Two failing attempts and a single error show that the history object remembers having told.
    for (int attempt = 0; attempt < 2; ++attempt) {
        // The text alone is over 8192 bytes, so no complete file fits under 4096. The limit ends
        // with each pass of the loop. The rows about folders fail on the folder first, as their
        // reasons show.
        const FileSizeLimit limit(4096);
        EXPECT_FALSE(history.AppendDayRecord(std::string(8192, 'x') + "\r\n"));
    }
    ASSERT_EQ(view.errors.size(), 1U) << "told once";
    // The cause first; the classic line, which speaks of the disk, last.
    EXPECT_TRUE(view.errors[0].starts_with("历史记录文件 " + fs::absolute(path).string() + " 无法写入："))
        << view.errors[0];
    EXPECT_TRUE(view.errors[0].ends_with("\n" + Failure)) << view.errors[0];
    EXPECT_NE(view.errors[0].find(GetParam().reason), std::string::npos) << view.errors[0];
    EXPECT_EQ(ReadBytes(path), before);
}

INSTANTIATE_TEST_SUITE_P(
    Places, UnwritableTest,
    ::testing::Values(UnwritableCase {"missing_folder", [](const TempFolder &f) { return f.file("gone/History.dat"); },
                                      false, "文件夹不存在"},
                      UnwritableCase {"disk_full",
                                      [](const TempFolder &f) {
                                          WriteBytes(f.file("History.dat"), GbkHistory("<D2004-5-16>x</D2004-5-16>"));
                                          return f.file("History.dat");
                                      },
                                      false, "文件超过了允许的大小"},
                      UnwritableCase {"read_only_folder",
                                      [](const TempFolder &f) {
                                          WriteBytes(f.file("History.dat"), GbkHistory(""));
                                          // The folder loses its write permission, so no new file
                                          // can be made in it, while the owner's execute bit still
                                          // lets the old file be opened and read.
                                          fs::permissions(f.path(), fs::perms::owner_read | fs::perms::owner_exec);
                                          return f.file("History.dat");
                                      },
                                      true, "没有写入权限"}),
    [](const auto &row) { return std::string(row.param.label); });

// ---- the pending log's stores ----

class FakeTimer : public StoreTimer {
public:
    // The interval last asked for, or nothing when stopped. It does not count down, and nothing
    // fires by itself: a test calls StoreTimerFired on the keeper.
    std::optional<std::chrono::milliseconds> running;
    void Start(std::chrono::milliseconds interval) override { running = interval; }
    void Stop() override { running.reset(); }
    bool IsActive() const override { return running.has_value(); }
};

// Runs each store when the test says so, on the test's thread, as the
// store's own thread would.
class FakeBackground : public BackgroundStore {
public:
    explicit FakeBackground(THistoryFile &history)
        : m_history(history)
    {
    }

    void Start(PendingLines lines, BeforeReplace beforeReplace) override
    {
        // The text is taken here, at the start, so lines added to the log afterwards are not part
        // of this store.
        running = lines.Text();
        m_beforeReplace = std::move(beforeReplace);
        ++started;
    }
    // Runs the store on the spot, so that it is over on return, as after a real wait. With nothing
    // running, it gives the outcome of the last store.
    bool Wait() override { return Run(); }

    // The running store goes through; its outcome.
    bool Run()
    {
        if (running) {
            // With a callback, which the keeper passes when it has a journal, the lines go in as a
            // day block under a fixed key, that of the fake view's default day. Without one, the
            // history object asks the view for the date.
            stored = m_beforeReplace ? m_history.StoreDayBlocks({{"D2004-5-17", *running}}, m_beforeReplace)
                                     : m_history.AppendDayRecord(*running);
            running.reset();
        }
        return stored;
    }

    std::optional<std::string> running;
    int started = 0;
    // Starts as true, so waiting before the first store counts as success.
    bool stored = true;

private:
    THistoryFile &m_history;
    BeforeReplace m_beforeReplace;
};

// What the keeper tells the journal, in order.
class FakeJournal : public StoreJournal {
public:
    unsigned BeginStore() override
    {
        // The first store gets the number 1.
        calls.push_back("begin " + std::to_string(++m_stores));
        return m_stores;
    }
    bool Replacing(unsigned store, int) override
    {
        calls.push_back("replacing " + std::to_string(store));
        // The answer decides whether the history file may be replaced: on false the store fails
        // and the lines stay in the log.
        return notes;
    }
    void Stored(unsigned store) override { calls.push_back("stored " + std::to_string(store)); }

    Texts calls;
    bool notes = true;

private:
    unsigned m_stores = 0;
};

class KeeperTest : public HistoryFileTest {
protected:
    // Adds count transcript lines (two log lines each), then tells the keeper.
    void AddLines(int count)
    {
        // The numbering goes on from call to call, so each line is unique and its place in the
        // stored day can be checked. The keeper is told once, after the whole batch, so the limit
        // is judged on the batch and not on each line.
        for (int i = 0; i < count; ++i)
            log.Add("line " + std::to_string(m_next++) + "　", "09:05:07");
        keeper.PendingLogGrew();
    }

    // The background store runs and tells the keeper, as its thread does.
    void FinishInBackground() { keeper.BackgroundStoreFinished(background.Run()); }

    std::string Stored() { return history.ReadDayRecord("D2004-5-17"); }

    TPendingLog log;
    FakeTimer timer;
    FakeBackground background {history};
    PendingLogKeeper::Clock::time_point now;
    // Declared after the objects it refers to, so it is destroyed before them. Its clock is the
    // member above, which stands still unless a test moves it.
    PendingLogKeeper keeper {history, log, timer, background, [this] { return now; }};

private:
    int m_next = 0;
};

TEST_F(KeeperTest, EmptyLogRunsNoTimer)
{
    keeper.PendingLogGrew();
    EXPECT_FALSE(timer.IsActive());
    // Nothing to store is a success, reached without touching the file or the background store.
    EXPECT_TRUE(keeper.StorePendingLog());
    EXPECT_FALSE(fs::exists(path));
    EXPECT_EQ(background.started, 0);
}

TEST_F(KeeperTest, LinesAreStoredWithinFiveMinutes)
{
    AddLines(3);
    EXPECT_EQ(timer.running, std::optional<std::chrono::milliseconds>(5min));
    // The fake does not stop by itself, so the test puts it into the state of a timer that has run
    // out.
    timer.Stop();
    // Firing only hands the lines to the background store. They stay in the log, and the file does
    // not exist yet, until that store has run and the keeper knows.
    keeper.StoreTimerFired();
    EXPECT_EQ(log.Lines().size(), 6U) << "the lines stay until they are stored";
    EXPECT_FALSE(fs::exists(path));
    FinishInBackground();
    EXPECT_TRUE(log.Lines().empty());
    EXPECT_EQ(Stored(), "(09:05:07)\r\nline 2　\r\n(09:05:07)\r\nline 1　\r\n(09:05:07)\r\nline 0　\r\n");
    EXPECT_FALSE(timer.IsActive());

    AddLines(1);
    EXPECT_TRUE(timer.IsActive()) << "a new line starts the wait again";
}

// The viewer opens: the log is stored beside the window, and when a store
// runs already, the lines that came meanwhile follow it at once.
TEST_F(KeeperTest, AStoreSoonFollowsTheRunningStoreWithTheLinesThatCameMeanwhile)
{
    AddLines(1);
    keeper.StoreSoon();
    EXPECT_EQ(background.started, 1);
    EXPECT_TRUE(keeper.Storing());
    AddLines(1);
    // Asked for while a store runs, this request is remembered. When the first store reports its
    // end, the keeper starts the second at once, with the line that came in between.
    keeper.StoreSoon();
    EXPECT_EQ(background.started, 1) << "one store at a time";
    FinishInBackground();
    EXPECT_EQ(background.started, 2);
    EXPECT_TRUE(keeper.Storing());
    FinishInBackground();
    EXPECT_FALSE(keeper.Storing());
    EXPECT_TRUE(log.Lines().empty());
    EXPECT_EQ(Stored(), "(09:05:07)\r\nline 1　\r\n(09:05:07)\r\nline 0　\r\n");
    keeper.StoreSoon();
    EXPECT_EQ(background.started, 2) << "nothing to store";
}

TEST_F(KeeperTest, TimerKeepsRunningWhileLinesComeIn)
{
    AddLines(1);
    // Adding a line must leave the running wait alone. If each line started the five minutes anew,
    // steady talk would put the store off again and again.
    timer.running = 1min; // what is left of the wait
    AddLines(1);
    EXPECT_EQ(timer.running, std::optional<std::chrono::milliseconds>(1min));
}

TEST_F(KeeperTest, StoredAsSoonAsTheLogPassesAThousandLines)
{
    // Each transcript line makes two log lines: 500 give exactly 1000, which is not past the
    // limit, and the next one gives 1002 and starts the store.
    AddLines(500);
    EXPECT_EQ(log.Lines().size(), 1000U);
    EXPECT_EQ(background.started, 0) << "a thousand lines wait";
    AddLines(1);
    EXPECT_EQ(background.started, 1);
    FinishInBackground();
    EXPECT_TRUE(log.Lines().empty());
    EXPECT_FALSE(timer.IsActive());
    AddLines(501);
    FinishInBackground();
    AddLines(2);
    // Each batch in front of the one before: the day stays newest first.
    const std::string day = Stored();
    EXPECT_TRUE(day.starts_with("(09:05:07)\r\nline 1001　\r\n")) << day.substr(0, 40);
    EXPECT_TRUE(day.ends_with("(09:05:07)\r\nline 0　\r\n"));
    EXPECT_EQ(log.Lines().size(), 4U);
    EXPECT_TRUE(timer.IsActive());
}

TEST_F(KeeperTest, OneBackgroundStoreAtATimeAndLinesComingInMeanwhileStay)
{
    AddLines(501);
    AddLines(600);
    EXPECT_EQ(background.started, 1) << "the next store waits for this one";
    FinishInBackground();
    EXPECT_EQ(log.Lines().size(), 1200U) << "only the lines stored leave the log";
    EXPECT_TRUE(log.Lines()[1].starts_with("line 1100")) << log.Lines()[1];
    EXPECT_EQ(timer.running, std::optional<std::chrono::milliseconds>(0ms)) << "the rest is stored next";
    keeper.StoreTimerFired();
    FinishInBackground();
    EXPECT_TRUE(log.Lines().empty());
    const std::string day = Stored();
    EXPECT_TRUE(day.starts_with("(09:05:07)\r\nline 1100　\r\n")) << day.substr(0, 40);
    EXPECT_TRUE(day.ends_with("(09:05:07)\r\nline 0　\r\n"));
}

TEST_F(KeeperTest, RestsNineTimesAsLongAsAStoreTookBeforeTheNextPastTheLimit)
{
    // The clock moves by one second within each store, so the rest should be nine seconds. Storing
    // then takes at most about a tenth of the time, even when lines pour in.
    view.whileStoring = [this] { now += 1s; };
    AddLines(501);
    FinishInBackground();
    EXPECT_TRUE(log.Lines().empty());

    AddLines(501);
    EXPECT_EQ(background.started, 1) << "resting";
    EXPECT_EQ(timer.running, std::optional<std::chrono::milliseconds>(9s));
    // Four seconds into the rest, a new line must not begin it again: the timer still shows the
    // interval it was started with. Five more seconds complete the nine.
    now += 4s;
    AddLines(1);
    EXPECT_EQ(timer.running, std::optional<std::chrono::milliseconds>(9s)) << "the same rest";

    now += 5s;
    timer.Stop();
    keeper.StoreTimerFired();
    FinishInBackground();
    EXPECT_TRUE(log.Lines().empty());
    EXPECT_TRUE(Stored().starts_with("(09:05:07)\r\nline 1002　\r\n(09:05:07)\r\nline 1001　\r\n"));
}

TEST_F(KeeperTest, QuickStoresDoNotRest)
{
    // Nine times 50 ms would be 450 ms, and the clock stands still after the store, yet the second
    // batch starts at once: a store this short brings no rest.
    view.whileStoring = [this] { now += 50ms; };
    AddLines(501);
    FinishInBackground();
    AddLines(501);
    EXPECT_EQ(background.started, 2);
}

TEST_F(KeeperTest, StoresAskedForDoNotRest)
{
    view.whileStoring = [this] { now += 1s; };
    AddLines(501);
    FinishInBackground();
    AddLines(2);
    // The nine seconds of rest hold back only the keeper's own stores. A direct request stores at
    // once and leaves no timer running.
    EXPECT_TRUE(keeper.StorePendingLog());
    EXPECT_TRUE(log.Lines().empty());
    EXPECT_FALSE(timer.IsActive());
}

TEST_F(KeeperTest, StoreAskedForWaitsForTheBackgroundStore)
{
    AddLines(501);
    AddLines(2);
    // First the running store is waited for, then the two later lines go in front of it. The other
    // order would put older lines above newer ones.
    EXPECT_TRUE(keeper.StorePendingLog());
    EXPECT_FALSE(background.running);
    EXPECT_TRUE(log.Lines().empty());
    const std::string day = Stored();
    EXPECT_TRUE(day.starts_with("(09:05:07)\r\nline 502　\r\n(09:05:07)\r\nline 501　\r\n(09:05:07)\r\nline 500"))
        << day.substr(0, 80);
    EXPECT_TRUE(day.ends_with("(09:05:07)\r\nline 0　\r\n"));

    keeper.BackgroundStoreFinished(true);
    EXPECT_TRUE(Stored() == day) << "a late word of the store that was waited for changes nothing";
}

TEST_F(KeeperTest, LinesComingInDuringAStoreStay)
{
    // A damaged file makes the store show a notice, and that opens the way for events in the
    // middle of the store.
    WriteBytes(path, "damaged");
    AddLines(1);
    // While the box is open, a line comes in and the timer fires. The keeper must not start
    // another store from within this one, and when it ends may drop only the lines it took, so the
    // new line stays and gets its own timer.
    view.whileNoticeOpen = [this] {
        log.Add("during the box　", "09:05:08");
        keeper.PendingLogGrew();
        keeper.StoreTimerFired();
    };
    EXPECT_TRUE(keeper.StorePendingLog());
    EXPECT_EQ(background.started, 0) << "no second store while one runs";
    EXPECT_EQ(log.Text(), "(09:05:08)\r\nduring the box　\r\n");
    EXPECT_EQ(Stored(), "(09:05:07)\r\nline 0　\r\n");
    EXPECT_TRUE(timer.IsActive());
}

struct FailedStoreCase {
    const char *label;
    bool inBackground;
};

class FailedStoreTest : public KeeperTest, public ::testing::WithParamInterface<FailedStoreCase> {};

TEST_P(FailedStoreTest, KeepsTheLinesTellsOnceAndStoresThemOnceItCan)
{
    // A directory of that name makes the store fail for root as well, unlike a permission.
    fs::create_directory(path); // where the file should be
    AddLines(GetParam().inBackground ? 501 : 2);
    const std::size_t lines = log.Lines().size();
    if (GetParam().inBackground)
        FinishInBackground();
    else
        EXPECT_FALSE(keeper.StorePendingLog());
    EXPECT_EQ(log.Lines().size(), lines);
    ASSERT_EQ(view.errors.size(), 1U);
    EXPECT_TRUE(view.errors[0].ends_with(Failure)) << view.errors[0];
    // The failed lines wait for the retry interval, even when their number is past the limit that
    // would otherwise start a store at once.
    EXPECT_EQ(timer.running, std::optional<std::chrono::milliseconds>(PendingLogKeeper::RetryAfterFailure));

    // Still failing: kept and not told again.
    AddLines(600);
    EXPECT_FALSE(keeper.StorePendingLog());
    EXPECT_EQ(view.errors.size(), 1U);

    // Removing a directory this way works only when it is empty, so the failed attempts must have
    // left nothing in it.
    fs::remove(path);
    keeper.StoreTimerFired();
    FinishInBackground();
    EXPECT_TRUE(log.Lines().empty());
    EXPECT_NE(Stored().find("line 0　"), std::string::npos);
    EXPECT_EQ(view.errors.size(), 1U);
}

struct JournalCase {
    const char *label;
    bool inBackground;
    bool journalNotes;
    bool fileWritable;
    // The calls expected, in order. A "stored" call may come only when the file really took the
    // lines.
    Texts calls;
};

class KeeperJournalTest : public KeeperTest, public ::testing::WithParamInterface<JournalCase> {};

TEST_P(KeeperJournalTest, LinesLeaveTheJournalOnlyOnceStored)
{
    FakeJournal journal;
    journal.notes = GetParam().journalNotes;
    // Set before lines are added, since in the background rows adding them already starts the
    // store.
    keeper.SetJournal(journal);
    if (!GetParam().fileWritable)
        fs::create_directory(path);
    AddLines(GetParam().inBackground ? 501 : 2);
    const std::size_t lines = log.Lines().size();
    if (GetParam().inBackground)
        FinishInBackground();
    else
        keeper.StorePendingLog();
    EXPECT_EQ(journal.calls, GetParam().calls);
    const bool stored = GetParam().journalNotes && GetParam().fileWritable;
    EXPECT_EQ(log.Lines().size(), stored ? 0u : lines);
}

// Without the journal's note, the store stops at "replacing" and the lines stay. When the file
// cannot be written, the store fails even before it gets to ask the journal.
INSTANTIATE_TEST_SUITE_P(
    Store, KeeperJournalTest,
    ::testing::Values(
        JournalCase {"asked_for", false, true, true, {"begin 1", "replacing 1", "stored 1"}},
        JournalCase {"background", true, true, true, {"begin 1", "replacing 1", "stored 1"}},
        JournalCase {"journal_cannot_note", false, false, true, {"begin 1", "replacing 1"}},
        JournalCase {"file_cannot_be_written", true, true, false, {"begin 1"}}),
    [](const auto &row) { return std::string(row.param.label); });

INSTANTIATE_TEST_SUITE_P(Store, FailedStoreTest,
                         ::testing::Values(FailedStoreCase {"asked_for", false}, FailedStoreCase {"background", true}),
                         [](const auto &row) { return std::string(row.param.label); });

TEST(RecordedHistoryView, TellsWhatWasRecordedOnce)
{
    RecordedHistoryView recorded;
    recorded.SetToday(May18);
    EXPECT_EQ(recorded.Today(), May18);
    recorded.ShowNotice("kept aside");
    recorded.ShowError(Failure);

    FakeView view;
    // Replaying hands the messages over and empties the record, so a second replay adds nothing.
    // The date comes from SetToday and not from a clock.
    recorded.Replay(view);
    EXPECT_EQ(view.notices, (Texts {"kept aside"}));
    EXPECT_EQ(view.errors, (Texts {Failure}));
    recorded.Replay(view);
    EXPECT_EQ(view.errors, (Texts {Failure})) << "told once";
}

} // namespace
