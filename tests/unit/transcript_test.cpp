/*
 * Checks how a chat message becomes text for display and how such lines wait in a log until they
 * are stored. ComposeTranscriptLine splits a text into head, body and stamp runs and underlines
 * the body when the head names the given computer or an own address; HeadNamesComputer is checked
 * separately for the same kind of name match. TPendingLog takes body texts with their stamps,
 * returns them newest first and loses lines from its old end. Its longer tests keep a plain list
 * beside the log and compare the two after adds, drops, amendments and snapshots.
 */
#include "messaging/Transcript.h"

#include <gtest/gtest.h>

#include <deque>

#include <string>
#include <vector>

namespace {

constexpr std::int32_t Red = 255;
// The value is 5. A head that names the computer turns it into 4, so the 1 is lost; a text without
// a head keeps the full 5.
constexpr unsigned BoldUnderline = 1 | 4;
const std::string Stamp = "09:05:07";

struct SplitCase {
    std::string name;
    std::string text;
    std::string computerName;
    unsigned style;
    std::string head;
    std::string body;
    unsigned bodyStyle;
};

// GoogleTest prints a parameter through this operator, so a failure shows the row's name instead
// of the object's raw bytes.
std::ostream &operator<<(std::ostream &out, const SplitCase &c)
{
    return out << c.name;
}

class TranscriptSplit : public testing::TestWithParam<SplitCase> {};

TEST_P(TranscriptSplit, CutsHeadBodyAndStamp)
{
    const SplitCase &c = GetParam();
    // No own addresses are passed here, so an underline can come from the computer name alone.
    const TranscriptLine line = ComposeTranscriptLine(c.text, Stamp, Red, c.style, c.computerName);

    // The given colour and style reach the body alone: head and stamp are expected with 0 for
    // both, whatever the row passes in.
    EXPECT_EQ(line.head, (TextRun{c.head, 10, 0, 0}));
    EXPECT_EQ(line.body, (TextRun{c.body, 10, Red, c.bodyStyle}));
    EXPECT_EQ(line.stamp, (TextRun{Stamp, 7, 0, 0}));
}

INSTANTIATE_TEST_SUITE_P(
    Lines, TranscriptSplit,
    testing::Values(
        SplitCase{"OtherHost", "PC1对大家说：hello", "PC2", 0, "PC1对大家说：", "hello　", 0},
        SplitCase{"OwnNameOtherCase", "PC1对大家说：hello", "pc1", 0, "PC1对大家说：", "hello　", 4},
        SplitCase{"AddressedToMe", "PC3对pc2说：hi", "PC2", 0, "PC3对pc2说：", "hi　", 4},
        SplitCase{"NameInsideLongerName", "XPC12对大家说：x", "PC1", 0, "XPC12对大家说：", "x　", 4},
        SplitCase{"UnderlineReplacesGivenStyle", "PC1对大家说：x", "PC1", BoldUnderline, "PC1对大家说：", "x　", 4},
        SplitCase{"NoticeWithoutColon", "***PC3现在在线", "PC3", BoldUnderline, "", "***PC3现在在线　",
                  BoldUnderline},
        SplitCase{"EmptyComputerName", "PC1对大家说：x", "", 0, "PC1对大家说：", "x　", 0},
        SplitCase{"TwoColons", "A对B说：x：y", "C", 0, "A对B说：", "x：y　", 0},
        SplitCase{"AsciiColonIsNoHead", "PC1: hi", "PC1", 0, "", "PC1: hi　", 0},
        SplitCase{"ColonOnly", "：", "x", 0, "：", "　", 0},
        SplitCase{"EmptyText", "", "PC1", 0, "", "　", 0}),
    [](const testing::TestParamInfo<SplitCase> &row) { return row.param.name; });

struct AddressCase {
    std::string name;
    std::string text;
    bool underlined;
};

class AddressedLines : public testing::TestWithParam<AddressCase> {};

TEST_P(AddressedLines, AreUnderlinedWhenTheyNameAnOwnAddress)
{
    // None of the rows contains PC2, so an underline here can only come from these addresses.
    const std::vector<std::string> own = {"127.0.0.1", "10.0.0.1"};
    const TranscriptLine line = ComposeTranscriptLine(GetParam().text, Stamp, Red, 0, "PC2", own);
    EXPECT_EQ(line.body.style, GetParam().underlined ? 4u : 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, AddressedLines,
    testing::Values(AddressCase{"ToMyAddress", "PC1对10.0.0.1说：hi", true},
                    AddressCase{"PrivatelyToMyAddress", "PC1对10.0.0.1悄悄地说：hi", true},
                    AddressCase{"LongerAddress", "PC1对10.0.0.12说：hi", false},
                    AddressCase{"AddressWithinAnother", "PC1对110.0.0.1说：hi", false},
                    AddressCase{"OtherAddress", "PC1对10.0.0.3说：hi", false},
                    AddressCase{"AddressInTheBody", "PC1对大家说：10.0.0.1", false}),
    [](const testing::TestParamInfo<AddressCase> &row) { return row.param.name; });

struct UnderlineCase {
    std::string head;
    std::string computerName;
    bool expected;
};

class UnderlineRule : public testing::TestWithParam<UnderlineCase> {};

TEST_P(UnderlineRule, MatchesAsciiCaseInsensitiveSubstring)
{
    const UnderlineCase &c = GetParam();
    EXPECT_EQ(HeadNamesComputer(c.head, c.computerName), c.expected) << c.head << " / " << c.computerName;
}

// An empty name must not match, although an empty string is a substring of any head; otherwise a
// computer without a name would see each headed line underlined.
INSTANTIATE_TEST_SUITE_P(Heads, UnderlineRule,
                         testing::Values(UnderlineCase{"PC1对大家说：", "PC1", true},
                                         UnderlineCase{"pc1对大家说：", "Pc1", true},
                                         UnderlineCase{"MYPC1对大家说：", "pc1", true},
                                         UnderlineCase{"PC2对大家说：", "PC1", false},
                                         UnderlineCase{"", "PC1", false},
                                         UnderlineCase{"PC1对大家说：", "", false},
                                         // Only A to Z fold: full-width letters keep their case.
                                         UnderlineCase{"ＰＣ对大家说：", "ｐｃ", false},
                                         UnderlineCase{"电脑甲对大家说：", "电脑甲", true}));

TEST(TimeStamp, IsEightCharactersWithLeadingZeros)
{
    EXPECT_EQ(FormatTimeStamp(9, 5, 7), "09:05:07");
    EXPECT_EQ(FormatTimeStamp(0, 0, 0), "00:00:00");
    EXPECT_EQ(FormatTimeStamp(23, 59, 59), "23:59:59");
}

TEST(PendingLog, KeepsNewestFirstTwoLinesPerCall)
{
    TPendingLog log;
    log.Add("first　", "10:00:01");
    log.Add("second　", "10:00:02");
    log.Add("third　", "10:00:03");

    const std::vector<std::string> expected{"(10:00:03)", "third　", "(10:00:02)", "second　",
                                            "(10:00:01)", "first　"};
    EXPECT_EQ(std::vector<std::string>(log.Lines().begin(), log.Lines().end()), expected);
    EXPECT_EQ(log.Text(), "(10:00:03)\r\nthird　\r\n(10:00:02)\r\nsecond　\r\n(10:00:01)\r\nfirst　\r\n");
}

TEST(PendingLog, EmptyTextLineAndEmptyLog)
{
    TPendingLog log;
    EXPECT_EQ(log.Text(), "");

    // A lone ideographic space is the body that composing an empty text yields, and it still takes
    // a stamp line and a text line.
    log.Add("　", "12:00:00");
    EXPECT_EQ(log.Text(), "(12:00:00)\r\n　\r\n");

    log.Clear();
    EXPECT_TRUE(log.Lines().empty());
    EXPECT_EQ(log.Text(), "");
}

// A store took the older lines while newer ones came in: only the stored
// ones leave, the newer stay newest first and take further lines.
TEST(PendingLog, DropOldestKeepsTheNewerLines)
{
    TPendingLog log;
    log.Add("first　", "10:00:01");
    log.Add("second　", "10:00:02");
    log.Add("third　", "10:00:03");

    // The count is in list lines, two to a message: 4 of the 6 go, which are the first two
    // messages with their stamps.
    log.DropOldest(4);
    EXPECT_EQ(log.Text(), "(10:00:03)\r\nthird　\r\n");
    log.Add("fourth　", "10:00:04");
    EXPECT_EQ(log.Text(), "(10:00:04)\r\nfourth　\r\n(10:00:03)\r\nthird　\r\n");

    log.DropOldest(0);
    EXPECT_EQ(log.Lines().size(), 4u);
    // Asking for more than the 4 lines held empties the log, and it must accept new lines
    // afterwards.
    log.DropOldest(10);
    EXPECT_TRUE(log.Lines().empty());
    log.Add("fifth　", "10:00:05");
    EXPECT_EQ(log.Text(), "(10:00:05)\r\nfifth　\r\n");
}

struct AmendCase {
    const char *name;
    // This and the next field count messages, each worth two list lines, while dropped counts list
    // lines.
    std::size_t linesBefore;
    std::size_t linesAfter;
    std::size_t dropped; // list lines stored and dropped before the change
    bool amended;
};

class PendingLogAmend : public ::testing::TestWithParam<AmendCase> {};

// The own line of a message over the link takes its ending while it waits
// to be stored, wherever it lies in the log's chunks; a snapshot taken
// before keeps the line as it was, and a stored line is not changed.
TEST_P(PendingLogAmend, ChangesTheLineWhileItIsThere)
{
    const AmendCase &c = GetParam();
    TPendingLog log;
    // What the log should hold, oldest first: stamp and text.
    std::vector<std::pair<std::string, std::string>> lines;
    const auto add = [&](const std::string &text, const std::string &stamp) {
        lines.emplace_back(stamp, text);
        return log.Add(text, stamp);
    };
    for (std::size_t i = 0; i < c.linesBefore; ++i)
        add("PC1对大家说：line " + std::to_string(i) + "　", "09:05:07");
    // Add returns a running number that starts at zero, so after 4 earlier messages own is 4.
    // Amend takes that number, which must stay valid after DropOldest has removed older messages.
    const std::uint64_t own = add("PC1对大家说：mine　", "09:05:08");
    EXPECT_EQ(own, c.linesBefore);
    for (std::size_t i = 0; i < c.linesAfter; ++i)
        add("PC2对大家说：after " + std::to_string(i) + "　", "09:05:09");
    log.DropOldest(c.dropped);
    // The model has one element per message, so 6 dropped list lines are 3 elements. The rows use
    // even values, so no message is cut in half.
    lines.erase(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(c.dropped / 2));
    const PendingLines before = log.Snapshot();
    const std::string beforeText = before.Text();

    EXPECT_EQ(log.Amend(own, "PC1对大家说：mine（已送达）　"), c.amended);
    // With own 4 and 2 messages after it, the numbers given out end at 6; 7 belongs to no message
    // and must be refused.
    EXPECT_FALSE(log.Amend(own + c.linesAfter + 1, "never added　"));

    for (auto &[stamp, text] : lines) {
        if (c.amended && text == "PC1对大家说：mine　")
            text = "PC1对大家说：mine（已送达）　";
    }
    std::string expected;
    for (auto line = lines.rbegin(); line != lines.rend(); ++line)
        expected += "(" + line->first + ")\r\n" + line->second + "\r\n";
    // Comparing inside EXPECT_TRUE keeps a failure from printing thousands of lines.
    EXPECT_TRUE(log.Text() == expected);
    EXPECT_TRUE(before.Text() == beforeText) << "a snapshot keeps what it took";
    log.Add("PC1对大家说：next　", "09:05:10");
    EXPECT_EQ(log.Lines()[1], "PC1对大家说：next　");
}

// AfterOlderOnesWereStored has messages 0 to 6 and drops 3 of them, so number 4 is still there.
// Stored drops 5, which are 0 to 4, and own goes with them.
INSTANTIATE_TEST_SUITE_P(
    Lines, PendingLogAmend,
    ::testing::Values(AmendCase {"Alone", 0, 0, 0, true}, AmendCase {"NewestOfMany", 5, 0, 0, true},
                      AmendCase {"AmongOthers", 3, 3, 0, true},
                      AmendCase {"InAFullChunk", 1000, 2000, 0, true},
                      AmendCase {"AfterOlderOnesWereStored", 4, 2, 6, true},
                      AmendCase {"Stored", 4, 2, 10, false}),
    [](const auto &param) { return std::string(param.param.name); });

// The texts of a flood's log span many chunks of storage: drops that cut
// through chunks, and a snapshot taken before them, still give every line
// once, newest first.
TEST(PendingLog, LargeLogAcrossChunksDropsAndSnapshots)
{
    TPendingLog log;
    std::deque<std::string> expected;
    const auto add = [&](int from, int to) {
        for (int i = from; i < to; ++i) {
            const std::string text = "PC" + std::to_string(i % 7) + "对大家说：line " + std::to_string(i) + "　";
            log.Add(text, "09:05:07");
            // The text is pushed before its stamp, so the stamp ends up in front of it and the
            // front of the list is the newest line, as in Lines().
            expected.push_front(text);
            expected.push_front("(09:05:07)");
        }
    };
    const auto textOf = [](const std::deque<std::string> &lines) {
        std::string text;
        for (const std::string &line : lines)
            text += line + "\r\n";
        return text;
    };

    add(0, 20000);
    const PendingLines before = log.Snapshot();
    const std::string beforeText = textOf(expected);
    // Dropping 1 line takes the text of message 0 and leaves its stamp as the oldest line; the
    // next 2999 make 3000, a whole number of messages again. After the last drop 19441 lines have
    // gone, so a lone stamp is once more at the old end.
    for (const std::size_t drop : {1u, 2999u, 4096u, 12345u}) {
        log.DropOldest(drop);
        expected.resize(expected.size() - drop);
        add(20000 + static_cast<int>(drop), 20100 + static_cast<int>(drop));
        ASSERT_EQ(log.Lines().size(), expected.size());
        EXPECT_TRUE(log.Text() == textOf(expected)) << "after dropping " << drop;
        EXPECT_EQ(log.Lines()[expected.size() - 1], expected.back());
    }
    EXPECT_TRUE(before.Text() == beforeText) << "a snapshot keeps what it took";
    EXPECT_EQ(before.Bytes(), beforeText.size());
    std::vector<std::string_view> pieces;
    // The callback returns false at the first piece that ends in a line break. ForEachPiece must
    // then stop and return false itself, so exactly one piece is collected.
    EXPECT_FALSE(before.ForEachPiece([&pieces](std::string_view piece) {
        pieces.push_back(piece);
        return !piece.ends_with("\r\n");
    })) << "a piece is whole lines, and the pieces stop when asked";
    EXPECT_EQ(pieces.size(), 1u);
    log.DropOldest(expected.size());
    EXPECT_TRUE(log.Lines().empty());
    EXPECT_EQ(log.Text(), "");
}

} // namespace
