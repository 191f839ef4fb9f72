/*
 * Checks that SpliceDayRecord, which puts new text into a day's record without going through
 * XmlDocument, leaves the same bytes as a store made with XmlDocument, or else leaves the file as
 * it was. The tests build a history file in a temporary folder, run the splice, then compare the
 * outcome, the bytes and the number of files in the folder. Stored means the splice did the work,
 * NotOwnForm hands the store to the document, and Failed reports an error.
 */
#include "history/DayRecordSplice.h"
#include "history/Unit_History.h"
#include "tests/unit/xml_test_support.h"
#include "util/Gb18030.h"

#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;

// The splice depends on this exact prologue: the same declaration without the standalone part is
// refused below. The line break sits in an ordinary literal because a raw string would not turn \n
// into one.
const std::string Head = R"(<?xml version="1.0" encoding="gb2312" standalone="yes"?>)" "\n<MireloChatHistory>\n";
const std::string Tail = "</MireloChatHistory>\n";

// The file as the program writes it, with the given records.
std::string OwnFile(const std::vector<std::pair<std::string, std::string>> &records)
{
    std::string bytes = Head;
    // The text goes in without escaping, so callers pass finished XML. That is how the refused
    // files below get an element or a comment inside a record.
    for (const auto &[key, text] : records)
        bytes += "  <" + key + ">" + Utf8ToGb18030(text) + "</" + key + ">\n";
    return bytes + Tail;
}

// What the document makes of the same store: today's text in front, or a
// new record at the end.
void StoreWithDocument(const std::string &fileName, const std::string &key, const std::string &block)
{
    XmlDocument doc;
    doc.LoadFromFile(fileName);
    XmlNode root = doc.DocumentElement();
    if (XmlNode day = root.ChildNodes().FindNode(key)) {
        // The new block goes in front of the old text, so within a day the latest store comes
        // first.
        day.SetText(block + day.Text());
    } else {
        XmlNode added = doc.CreateElement(key);
        added.SetText(block);
        root.ChildNodes().Add(added);
    }
    doc.SaveToFile(fileName);
}

// Adds whole lines, so no character is cut and the result may run past atLeast. The line must not
// be empty, or the loop would never end.
std::string Repeated(const std::string &line, std::size_t atLeast)
{
    std::string text;
    while (text.size() < atLeast)
        text += line;
    return text;
}

struct SameCase {
    const char *label;
    std::string file;
    std::string key;
    std::string text;
};

class SpliceMatchesDocumentTest : public ::testing::TestWithParam<SameCase> {
protected:
    TempFolder folder;
};

// The copy writes byte for byte what the document would.
TEST_P(SpliceMatchesDocumentTest, SameBytesAsTheDocument)
{
    const SameCase &row = GetParam();
    const std::string spliced = folder.file("spliced.dat");
    const std::string reference = folder.file("reference.dat");
    WriteBytes(spliced, row.file);
    WriteBytes(reference, row.file);
    std::string error;
    // The splice receives the raw text in pieces while the reference receives HistoryText of the
    // whole, so the splice has to treat control characters and invalid bytes the same way, even
    // where a sequence is split between pieces.
    ASSERT_EQ(SpliceDayRecord(spliced, row.key, PiecesOf(row.text), error), SpliceOutcome::Stored) << error;
    StoreWithDocument(reference, row.key, HistoryText(row.text));
    const std::string bytes = ReadBytes(spliced);
    // Compared as a plain condition because some files run to megabytes, which EXPECT_EQ would
    // print in full; the first 400 bytes are enough to see a difference near the start.
    EXPECT_TRUE(bytes == ReadBytes(reference)) << bytes.substr(0, 400) << "\n---\n" << ReadBytes(reference).substr(0, 400);

    // And the next store goes the same way.
    ASSERT_EQ(SpliceDayRecord(spliced, row.key, PiecesOf("next\r\n"), error), SpliceOutcome::Stored) << error;
    StoreWithDocument(reference, row.key, "next\r\n");
    EXPECT_TRUE(ReadBytes(spliced) == ReadBytes(reference));
    EXPECT_EQ(std::distance(fs::directory_iterator(folder.path()), fs::directory_iterator()), 2)
        << "no temporary file left";
}

// This is XML source, unlike Lines, which is plain text. The carriage return is a reference
// because a parser turns a bare \r\n into \n and the document would lose it.
const std::string Yesterday = "(08:00:00)&#13;\n昨天　&#13;\n";
const std::string Lines = "(09:05:07)\r\nPC1对大家说：你好　\r\n";

// Two rows use keys where one is a prefix of the other, so a match must cover the whole name. The
// control-character row gives its length, 21, because the NUL would otherwise end the string. The
// large sizes count UTF-8 bytes: Yesterday has 31, or 28 once converted, so 3'000'000 gives 96,775
// lines and a record of about 2.7 million bytes.
INSTANTIATE_TEST_SUITE_P(
    Stores, SpliceMatchesDocumentTest,
    ::testing::Values(
        SameCase {"in_front_of_today", OwnFile({{"D2004-5-16", Yesterday}, {"D2004-5-17", Yesterday}}), "D2004-5-17",
                  Lines},
        SameCase {"new_day_at_the_end", OwnFile({{"D2004-5-16", Yesterday}}), "D2004-5-17", Lines},
        SameCase {"key_that_begins_another", OwnFile({{"D2004-5-17", Yesterday}}), "D2004-5-1", Lines},
        SameCase {"key_another_begins", OwnFile({{"D2004-5-1", Yesterday}}), "D2004-5-17", Lines},
        SameCase {"markup_and_references", OwnFile({{"D2004-5-17", "&lt;b&gt;&amp;amp;"}}), "D2004-5-17",
                  "<b>&amp;<img src=x>]]>\"' &#13; tab\there\r\n"},
        SameCase {"controls_and_invalid_bytes", OwnFile({{"D2004-5-17", "x"}}), "D2004-5-17",
                  std::string("nul\0 esc\x1B bad\xFF\xFE end\r\n", 21)},
        SameCase {"beyond_two_bytes", OwnFile({{"D2004-5-17", "x"}}), "D2004-5-17",
                  "😀 𠀀 €ÿ \uFFFD \u00A0 한국어\r\n"},
        SameCase {"record_larger_than_a_read", OwnFile({{"D2004-5-17", Repeated(Yesterday, 3'000'000)}}),
                  "D2004-5-17", Lines},
        SameCase {"invalid_bytes_across_pieces", OwnFile({{"D2004-5-17", "x"}}), "D2004-5-17",
                  Repeated("bad\xFF\xC3\n\xE2\x82\n€\r\n\xEF\xBF\xBE", 300'000)},
        SameCase {"file_larger_than_a_read", OwnFile({{"D2004-5-15", Repeated(Yesterday, 2'500'000)}}),
                  "D2004-5-17", Repeated(Lines, 1'500'000)}),
    [](const auto &row) { return std::string(row.param.label); });

struct ForeignCase {
    const char *label;
    std::string file;
};

class ForeignFileTest : public ::testing::TestWithParam<ForeignCase> {
protected:
    TempFolder folder;
};

// Files the copy cannot be sure of are left to the document, untouched.
TEST_P(ForeignFileTest, LeftAlone)
{
    const std::string fileName = folder.file("History.dat");
    WriteBytes(fileName, GetParam().file);
    std::string error;
    EXPECT_EQ(SpliceDayRecord(fileName, "D2004-5-17", PiecesOf("line\r\n"), error), SpliceOutcome::NotOwnForm);
    EXPECT_TRUE(ReadBytes(fileName) == GetParam().file);
    EXPECT_EQ(std::distance(fs::directory_iterator(folder.path()), fs::directory_iterator()), 1);
}

// Today's record may occur once, as the last one, and hold nothing but text; the rows break one
// such condition at a time or spoil the frame around the records. The truncated file keeps 90
// bytes, the 77 of Head and 13 more, and so ends just before the ">" of the day's start tag.
INSTANTIATE_TEST_SUITE_P(
    Files, ForeignFileTest,
    ::testing::Values(
        ForeignCase {"empty", ""},
        ForeignCase {"empty_root", R"(<?xml version="1.0" encoding="gb2312" standalone="yes"?>)" "\n<MireloChatHistory/>\n"},
        ForeignCase {"other_declaration",
                     "<?xml version=\"1.0\" encoding=\"gb2312\"?>\n<MireloChatHistory>\n  <D2004-5-17>x</D2004-5-17>\n"
                         + Tail},
        ForeignCase {"other_root", R"(<?xml version="1.0" encoding="gb2312" standalone="yes"?>)"
                                   "\n<History>\n  <D2004-5-17>x</D2004-5-17>\n</History>\n"},
        ForeignCase {"truncated", OwnFile({{"D2004-5-17", "x"}}).substr(0, 90)},
        ForeignCase {"today_not_last", OwnFile({{"D2004-5-17", "x"}, {"D2004-5-16", "y"}})},
        ForeignCase {"today_twice", OwnFile({{"D2004-5-17", "x"}, {"D2004-5-16", "y"}, {"D2004-5-17", "z"}})},
        ForeignCase {"today_with_attribute_earlier",
                     Head + "  <D2004-5-17 by=\"hand\"/>\n  <D2004-5-16>y</D2004-5-16>\n  <D2004-5-17>z</D2004-5-17>\n"
                         + Tail},
        ForeignCase {"today_holds_an_element", OwnFile({{"D2004-5-17", "a<b/>c"}})},
        ForeignCase {"today_holds_a_comment", OwnFile({{"D2004-5-17", "a<!-- c -->"}})},
        ForeignCase {"text_before_the_root_end", Head + "  <D2004-5-16>y</D2004-5-16>\n  text\n" + Tail}),
    [](const auto &row) { return std::string(row.param.label); });

TEST(SpliceDayRecord, MissingFileIsLeftToTheDocument)
{
    TempFolder folder;
    std::string error;
    EXPECT_EQ(SpliceDayRecord(folder.file("History.dat"), "D2004-5-17", PiecesOf("x"), error), SpliceOutcome::NotOwnForm);
    // The refusal must not leave an empty file behind.
    EXPECT_FALSE(fs::exists(folder.file("History.dat")));
}

// A character GB18030 has no code for is written as a reference by the
// document; the copy finds it only on its way into the file.
TEST(SpliceDayRecord, CharacterWithoutCodeLeavesTheFileToTheDocument)
{
    TempFolder folder;
    const std::string fileName = folder.file("History.dat");
    const std::string before = OwnFile({{"D2004-5-17", "x"}});
    WriteBytes(fileName, before);
    // The 300,000 bytes in front mean the character turns up late, when part of the output may
    // already be written; that part must be discarded and the original kept.
    const std::string text = Repeated("line\r\n", 300'000) + "private use \uE81E\r\n";
    std::string error;
    EXPECT_EQ(SpliceDayRecord(fileName, "D2004-5-17", PiecesOf(text), error), SpliceOutcome::NotOwnForm);
    EXPECT_TRUE(ReadBytes(fileName) == before);
    EXPECT_EQ(std::distance(fs::directory_iterator(folder.path()), fs::directory_iterator()), 1);
}

TEST(SpliceDayRecord, UnwritableFolderFailsAndKeepsTheFile)
{
    if (geteuid() == 0)
        GTEST_SKIP() << "root writes into read-only folders";
    TempFolder folder;
    const std::string fileName = folder.file("History.dat");
    const std::string before = OwnFile({{"D2004-5-17", "x"}});
    WriteBytes(fileName, before);
    // Replaces the folder's permissions: the file can still be found and read, but no entry can be
    // created or renamed beside it.
    fs::permissions(folder.path(), fs::perms::owner_read | fs::perms::owner_exec);
    std::string error;
    // Not NotOwnForm, since the file has the right form and only the writing is impossible; the
    // error text must name the file.
    EXPECT_EQ(SpliceDayRecord(fileName, "D2004-5-17", PiecesOf("y"), error), SpliceOutcome::Failed);
    EXPECT_NE(error.find("History.dat"), std::string::npos) << error;
    EXPECT_TRUE(ReadBytes(fileName) == before);
}

} // namespace
