/*
 * Checks the quick readers and the search of a chat history file against the full document reader,
 * THistoryFile. Helpers build the file's bytes in several layouts and encodings, a temporary
 * folder holds them, and the tests compare the text that comes back. ReadDay may fall back to a
 * full read through a callback or leave part of a large day to be read later, and WholeDay puts
 * the complete text together. ReadDayBeside has to do its work without changing the file or its
 * folder.
 */
#include "history/StoredHistory.h"
#include "history/Unit_History.h"
#include "tests/unit/xml_test_support.h"
#include "util/Gb18030.h"

#include <gtest/gtest.h>

#include <functional>
#include <tuple>

namespace {

// The declaration and root that OwnFile starts with. Cases add their own elements to it when they
// need a shape that OwnFile cannot give.
const std::string Own = "<?xml version=\"1.0\" encoding=\"gb2312\" standalone=\"yes\"?>\n<MireloChatHistory>\n";

// The view THistoryFile asks for, without a window: the date is fixed, so results do not depend on
// the clock, and messages are dropped.
class AnyDay final : public HistoryView {
public:
    std::chrono::year_month_day Today() const override { return std::chrono::year {2004} / 5 / 17; }
    void ShowNotice(const std::string &) override {}
    void ShowError(const std::string &) override {}
};

// A file in the program's own form: records of (key, stored text), CR as a
// reference.
std::string OwnFile(const std::vector<std::pair<std::string, std::string>> &days)
{
    std::string bytes = Own;
    // The text goes in without escaping, so callers write references such as &amp;lt; themselves.
    // That also lets a case put real markup into a day.
    for (const auto &[key, text] : days)
        bytes += "  <" + key + ">" + Utf8ToGb18030(text) + "</" + key + ">\n";
    return bytes + "</MireloChatHistory>\n";
}

// An entry is a time line followed by its message, which ends in a full-width blank. A bare line
// break, as between "first" and "line", stays inside the message. The newest entry comes first:
// 10:00:00 stands before 09:00:00.
const std::string Day16 = "(08:00:00)&#13;\n昨天 &lt;b&gt; &amp; x　&#13;\n";
const std::string Day17 = "(10:00:00)&#13;\nPC2对大家说：second　&#13;\n(09:00:00)&#13;\nfirst\nline　&#13;\n";

struct ReadCase {
    const char *name;
    std::string bytes;
    std::string key;
    // Whether the document must read it: it is not wholly records in the
    // program's own form after the day.
    bool readsWhole = false;
};

class ReadDayTest : public ::testing::TestWithParam<ReadCase> {
protected:
    // The order of these members matters: path is made from folder, and history from view and
    // path, and members are initialised in the order they are declared.
    TempFolder folder;
    std::string path = folder.file("History.dat");
    AnyDay view;
    THistoryFile history {view, path};
};

// Reads the same day twice, once through ReadDay and once straight from the document, and wants
// equal text. The count shows whether ReadDay managed alone or had to fall back.
TEST_P(ReadDayTest, GivesWhatTheDocumentGives)
{
    WriteBytes(path, GetParam().bytes);
    int wholeReads = 0;
    const DayReading reading = ReadDay(path, GetParam().key, [&] {
        // Counts the fallbacks: one for a case marked readsWhole, none for the others.
        ++wholeReads;
        return history.ReadDayRecord(GetParam().key);
    });
    const std::string text = WholeDay(reading);
    // Puts the original bytes back, so the direct read starts from the same file whatever the
    // first reading did to it.
    WriteBytes(path, GetParam().bytes);
    EXPECT_EQ(text, history.ReadDayRecord(GetParam().key));
    EXPECT_EQ(wholeReads, GetParam().readsWhole ? 1 : 0);
}

// The viewer's reader beside the window: the same text, and the file and
// its folder as they were, whatever its form.
TEST_P(ReadDayTest, BesideTheWindowGivesTheSameAndWritesNothing)
{
    WriteBytes(path, GetParam().bytes);
    const std::string text = WholeDay(ReadDayBeside(path, GetParam().key));
    EXPECT_EQ(ReadBytes(path), GetParam().bytes);
    // History.dat must be the only entry, so a temporary file or a backup left behind fails here
    // too.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path()), {}), 1);
    // The document reader comes last, after the file and folder were checked, so nothing it might
    // write is blamed on ReadDayBeside.
    EXPECT_EQ(text, history.ReadDayRecord(GetParam().key));
}

TEST(ReadDayBeside, AMissingOrDamagedFileHasNoTextAndStaysSo)
{
    TempFolder folder;
    const std::string path = folder.file("History.dat");
    EXPECT_EQ(WholeDay(ReadDayBeside(path, "D2004-5-17")), "");
    EXPECT_FALSE(std::filesystem::exists(path));
    // The record and the root are never closed. The start of the day's text is there, yet none of
    // it may be given.
    WriteBytes(path, Own + "<D2004-5-17>cut");
    EXPECT_EQ(WholeDay(ReadDayBeside(path, "D2004-5-17")), "");
    EXPECT_EQ(ReadBytes(path), Own + "<D2004-5-17>cut");
}

// The cases marked true hold the day in a shape where finding its tags in the bytes could mislead:
// in a comment, inside another element, with attributes or with markup in the text. Files in UTF-8
// or without a declaration are marked too. D2004-5-1 is also the beginning of D2004-5-17, so a
// match has to include the end of the tag name.
INSTANTIATE_TEST_SUITE_P(
    Files, ReadDayTest,
    ::testing::Values(
        ReadCase {"LastDay", OwnFile({{"D2004-5-16", Day16}, {"D2004-5-17", Day17}}), "D2004-5-17"},
        ReadCase {"EarlierDayWithReferences", OwnFile({{"D2004-5-16", Day16}, {"D2004-5-17", Day17}}), "D2004-5-16"},
        ReadCase {"KeyThatIsAPrefixOfAnother", OwnFile({{"D2004-5-1", Day16}, {"D2004-5-17", Day17}}), "D2004-5-1"},
        ReadCase {"NoSuchDay", OwnFile({{"D2004-5-17", Day17}}), "D2004-5-18"},
        ReadCase {"DayHoldingMarkup", OwnFile({{"D2004-5-17", "a<b>c</b>d"}}), "D2004-5-17", true},
        ReadCase {"DayInsideAnotherElement", Own + "<X><D2004-5-17>a</D2004-5-17></X></MireloChatHistory>\n",
                  "D2004-5-17", true},
        ReadCase {"DayInAComment", Own + "<!-- <D2004-5-17>a</D2004-5-17> --></MireloChatHistory>\n", "D2004-5-17",
                  true},
        ReadCase {"DayAfterTheRootInAComment",
                  OwnFile({{"D2004-5-17", Day17}}) + "<!-- <D2004-5-17>b</D2004-5-17> -->\n", "D2004-5-17", true},
        ReadCase {"DayWithAnAttribute", Own + "<D2004-5-17 a=\"1\">a</D2004-5-17></MireloChatHistory>\n",
                  "D2004-5-17", true},
        ReadCase {"EarlierDayBehindAnElementWithAnAttribute",
                  Own + "<D2004-5-16>a</D2004-5-16><D2004-5-17 a=\"1\">b</D2004-5-17></MireloChatHistory>\n",
                  "D2004-5-16", true},
        ReadCase {"BareLineBreaksAndReferences", OwnFile({{"D2004-5-17", "a\rb\r\nc&#13;d&#x41;&#66;&quot;&apos;\n"}}),
                  "D2004-5-17"},
        ReadCase {"AnotherWritersFile",
                  "<?xml version=\"1.0\" encoding=\"gb2312\"?>\n<MireloChatHistory><D2004-5-17>" + Utf8ToGb18030(Day17)
                      + "</D2004-5-17></MireloChatHistory>\n",
                  "D2004-5-17"},
        ReadCase {"TheClassicLayout",
                  "<?xml version='1.0' encoding='GB2312' standalone='yes'?>\r\n<MireloChatHistory><D2004-5-16>a\r\n"
                  "</D2004-5-16><D2004-5-17>" + Utf8ToGb18030("(10:00:00)\r\n第二\r\n(09:00:00)\r\nb\r\n")
                      + "</D2004-5-17></MireloChatHistory>",
                  "D2004-5-17"},
        ReadCase {"AFileInUtf8",
                  "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<MireloChatHistory><D2004-5-17>第二</D2004-5-17>"
                  "</MireloChatHistory>\n",
                  "D2004-5-17", true},
        ReadCase {"NoDeclaration", "<MireloChatHistory><D2004-5-17>b</D2004-5-17></MireloChatHistory>\n",
                  "D2004-5-17", true},
        ReadCase {"LargeDay", OwnFile({{"D2004-5-17", [] {
                                            std::string text;
                                            // Well over QuickDayBytes on purpose. The size is
                                            // counted in UTF-8, while the file holds GB18030,
                                            // where the eight wide characters of an entry take two
                                            // bytes instead of three, so the stored day is
                                            // somewhat smaller than counted here.
                                            for (int i = 0; text.size() < 3 * QuickDayBytes; ++i)
                                                text += "(09:05:07)&#13;\nPC1对大家说：第 " + std::to_string(i)
                                                    + " 行 &amp;　&#13;\n";
                                            return text;
                                        }()}}),
                  "D2004-5-17"}),
    [](const auto &row) { return std::string(row.param.name); });

TEST(ReadDay, ALargeDayGivesItsNewestLinesAtOnceAndTheRestBesideFromTheFileAsItWas)
{
    TempFolder folder;
    const std::string path = folder.file("History.dat");
    std::string text;
    while (text.size() < 2 * QuickDayBytes)
        text += "(09:05:07)&#13;\nline　&#13;\n";
    WriteBytes(path, OwnFile({{"D2004-5-17", text}}));
    // The fallback gives a marker text, so a full read taken in place of the quick one would show
    // in the final comparison.
    const DayReading reading = ReadDay(path, "D2004-5-17", [] { return std::string("whole"); });
    ASSERT_TRUE(reading.readBeside);
    // A store replaces the file meanwhile.
    WriteBytes(path + ".new", OwnFile({{"D2004-5-17", "(10:00:00)&#13;\nnew　&#13;\n"}}));
    // From here on the path leads to the new file. Opening it by name again would give "new"
    // instead of the old lines.
    std::filesystem::rename(path + ".new", path);
    std::string expected = text;
    // The expected text holds the character CR where the file has the five-character reference.
    // The loop ends because the replacement contains no reference itself.
    for (std::size_t at; (at = expected.find("&#13;")) != std::string::npos;)
        expected.replace(at, 5, "\r");
    // The first part may run past QuickDayBytes, but by no more than 64 KiB. The text written is
    // at least twice QuickDayBytes.
    EXPECT_LE(reading.text.size(), QuickDayBytes + 64 * 1024);
    EXPECT_EQ(WholeDay(reading), expected);
}

struct SearchCase {
    const char *name;
    std::string text;
    // The expected days, newest first, each with the full text of its matching entries, time line
    // included.
    std::vector<FoundDay> found;
};

constexpr auto May16 = std::chrono::year {2004} / 5 / 16;
constexpr auto May17 = std::chrono::year {2004} / 5 / 17;

using Days = std::vector<std::pair<std::string, std::string>>;

// How a history file's writer laid it out: this program, another writer's
// declaration, the classic layout (line breaks as they are, elements side by
// side), a file in UTF-8.
struct Layout {
    const char *name;
    std::function<std::string(const Days &)> bytes;
};

// Builds a file with nothing between its elements. With bareBreaks the reference and line feed
// become a plain CR LF; with utf8 the text stays as it is, since the literals here are UTF-8
// already.
std::string Laid(std::string declaration, const Days &days, bool bareBreaks, bool utf8)
{
    std::string bytes = declaration + "\r\n<MireloChatHistory>";
    // Taken by value, because text is changed below while days is const.
    for (auto [key, text] : days) {
        if (bareBreaks) {
            for (std::size_t at; (at = text.find("&#13;")) != std::string::npos;)
                text.replace(at, 5, "\r");
        }
        bytes += "<" + key + ">" + (utf8 ? text : Utf8ToGb18030(text)) + "</" + key + ">";
    }
    return bytes + "</MireloChatHistory>";
}

// The layouts differ only in bytes, so a search has to find the same entries in all of them.
const Layout Layouts[] = {
    {"Own", OwnFile},
    {"AnotherDeclaration",
     [](const Days &days) { return Laid("<?xml version='1.0' encoding='GBK'?>", days, false, false); }},
    {"Classic",
     [](const Days &days) {
         return Laid(R"(<?xml version="1.0" encoding="gb2312" standalone="yes"?>)", days, true, false);
     }},
    {"Utf8", [](const Days &days) { return Laid(R"(<?xml version="1.0" encoding="UTF-8"?>)", days, true, true); }},
};

class SearchTest : public ::testing::TestWithParam<std::tuple<SearchCase, Layout>> {};

TEST_P(SearchTest, FindsTheEntriesNewestDayFirst)
{
    const auto &[row, layout] = GetParam();
    TempFolder folder;
    const std::string path = folder.file("History.dat");
    // The character 乤 is there for its bytes: in GB18030 it is 0x81 0x61, and 0x61 alone is the
    // letter a. A search for "a" over raw bytes would hit it, or the a in the stored &amp;amp;,
    // though no message contains that letter.
    WriteBytes(path, layout.bytes({{"D2004-5-16", Day16 + "(07:00:00)&#13;\n乤 ROOM 5　&#13;\n"}, {"D2004-5-17", Day17}}));
    EXPECT_EQ(SearchHistory(path, row.text).days, row.found);
}

// Ten searches times four layouts give 40 tests. "13" occurs only within the reference &#13; and
// "08:00" only in a time line, so neither may be found; an empty search text finds nothing either.
INSTANTIATE_TEST_SUITE_P(
    Texts, SearchTest,
    ::testing::Combine(::testing::Values(
        SearchCase {"OneDay", "昨天", {{May16, {"(08:00:00)\n昨天 <b> & x　"}}}},
        SearchCase {"MarkupAsTyped", "<b> &", {{May16, {"(08:00:00)\n昨天 <b> & x　"}}}},
        SearchCase {"LettersInEitherCase", "Room", {{May16, {"(07:00:00)\n乤 ROOM 5　"}}}},
        SearchCase {"ALetterNeverMatchesHalfACharacter", "a", {}},
        SearchCase {"NorPartOfAReference", "13", {}},
        SearchCase {"ALaterLineOfAMessage", "LINE", {{May17, {"(09:00:00)\nfirst\nline　"}}}},
        SearchCase {"NewestDayFirst", "　",
                    {{May17, {"(10:00:00)\nPC2对大家说：second　", "(09:00:00)\nfirst\nline　"}},
                     {May16, {"(08:00:00)\n昨天 <b> & x　", "(07:00:00)\n乤 ROOM 5　"}}}},
        SearchCase {"TimeLinesAreNotSearched", "08:00", {}},
        SearchCase {"Nothing", "明天", {}},
        SearchCase {"Empty", "", {}}),
        ::testing::ValuesIn(Layouts)),
    [](const auto &row) {
        // Joins both names, as in OneDay_Own, so a failure tells the layout as well as the search.
        return std::string(std::get<0>(row.param).name) + "_" + std::get<1>(row.param).name;
    });

TEST(Search, StopsAtTheMostEntriesAndSaysSo)
{
    TempFolder folder;
    const std::string path = folder.file("History.dat");
    std::string text;
    // Ten matching entries more than the limit, so the search has to stop early and set cut.
    for (std::size_t i = 0; i < MostFoundEntries + 10; ++i)
        text += "(09:05:07)&#13;\nline " + std::to_string(i) + "　&#13;\n";
    WriteBytes(path, OwnFile({{"D2004-5-17", text}}));
    const SearchResult result = SearchHistory(path, "line");
    ASSERT_EQ(result.days.size(), 1u);
    EXPECT_EQ(result.days[0].entries.size(), MostFoundEntries);
    EXPECT_TRUE(result.cut);
}

} // namespace
