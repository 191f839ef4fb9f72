// The history file: any bytes as History.dat, read by the viewer straight
// from its bytes as the document reads it, searched, a block of lines
// stored for today, and the day read back. A store always succeeds in a folder that can
// be written, keeps every other day as it was, or keeps a file it cannot add
// to aside whole; no byte of the file is ever lost.

#include "fuzz/FuzzSupport.h"
#include "history/StoredHistory.h"
#include "history/Unit_History.h"

#include <algorithm>
#include <optional>

namespace {

const ScratchFolder scratch;
constexpr std::chrono::year_month_day Today {std::chrono::year {2004}, std::chrono::May, std::chrono::day {17}};

class FakeHistoryView : public HistoryView {
public:
    std::chrono::year_month_day Today() const override { return ::Today; }
    void ShowNotice(const std::string &) override {}
    void ShowError(const std::string &) override { ++errors; }

    int errors = 0;
};

struct Day {
    std::string key;
    std::optional<std::string> text; // nothing when the day holds more than text

    friend bool operator==(const Day &, const Day &) = default;
};

// The file's days in file order; nothing when it does not load.
std::optional<std::vector<Day>> FileDays(const std::string &file)
{
    XmlDocument document;
    try {
        document.LoadFromFile(file);
    } catch (const XmlError &) {
        return std::nullopt;
    }
    std::vector<Day> days;
    for (XmlNode child = document.DocumentElement().ChildNodes().First(); child; child = child.NextSibling()) {
        if (!child.IsElement())
            continue;
        Day day {child.NodeName(), std::nullopt};
        try {
            day.text = child.Text();
        } catch (const XmlError &) {
        }
        days.push_back(std::move(day));
    }
    return days;
}

// The first day named key; none when there is none.
const Day *Find(const std::vector<Day> &days, const std::string &key)
{
    for (const Day &day : days) {
        if (day.key == key)
            return &day;
    }
    return nullptr;
}

// The file kept aside; nothing when none was.
std::optional<std::string> KeptAside()
{
    for (const std::string &name : scratch.Names()) {
        if (name.starts_with("History.dat.bad-"))
            return ReadBytes(scratch.File(name));
    }
    return std::nullopt;
}

// Whether now is original with something put in at one place.
bool InsertedInto(std::string_view original, std::string_view now)
{
    std::size_t prefix = 0;
    while (prefix < original.size() && prefix < now.size() && original[prefix] == now[prefix])
        ++prefix;
    const std::string_view rest = original.substr(prefix);
    return now.size() >= original.size() && now.ends_with(rest);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::string_view bytes = AsText(data, size);
    scratch.Empty();
    const std::string file = scratch.File("History.dat");
    WriteBytes(file, bytes);
    const std::optional<std::vector<Day>> before = FileDays(file);
    const std::string key = DayKey(Today);

    FakeHistoryView view;
    THistoryFile history(view, file);
    if (before) {
        // The viewer's reading of a day, of today's and of the first: what
        // the document reads (of the first record, when a key is doubled,
        // the viewer reads the last).
        std::vector<std::string> keys {key};
        if (!before->empty())
            keys.push_back(before->front().key);
        for (const std::string &dayKey : keys) {
            const auto named = std::count_if(before->begin(), before->end(),
                                             [&dayKey](const Day &day) { return day.key == dayKey; });
            const DayReading reading = ReadDay(file, dayKey, [&] { return history.ReadDayRecord(dayKey); });
            const std::string text = WholeDay(reading);
            if (named <= 1)
                Require(text == history.ReadDayRecord(dayKey), "the viewer reads a day as the document does");
        }
        const SearchResult found = SearchHistory(file, std::string(bytes.substr(0, 8)));
        for (const FoundDay &day : found.days)
            Require(!day.entries.empty(), "a day is found only with what holds the text");
    }

    // A block of lines with whatever a peer may have sent in them, stored
    // as a periodic store does.
    const std::string block = "(10:00:00)PC1对大家说：" + std::string(bytes.substr(0, 256)) + "\r\n";
    Require(history.AppendDayRecord(block), "a store into a writable folder succeeds");
    Require(view.errors == 0, "a store shows no error");

    const std::optional<std::vector<Day>> after = FileDays(file);
    if (!after) {
        // A file that looks as the program writes it takes the block by a
        // copy that parses nothing: a damaged one stays damaged, until a
        // load keeps it aside, with every byte it had.
        Require(!before, "a file that loaded still loads after a store");
        Require(InsertedInto(bytes, ReadBytes(file)), "a store into a damaged file keeps all its bytes");
        return 0;
    }
    const std::string stored = XmlSafeText(HistoryText(block));
    const Day *today = Find(*after, key);
    Require(today && today->text, "today's day holds the block");
    Require(history.ReadDayRecord(key) == *today->text, "today reads as the file holds it");

    const std::optional<std::string> kept = KeptAside();
    if (!before) {
        Require(kept == bytes, "a file that does not load is kept aside whole");
        Require(*after == std::vector<Day> {{key, stored}}, "the new file holds the block");
        return 0;
    }
    if (kept) {
        Require(*kept == bytes, "a file the store cannot add to is kept aside whole");
        Require(*after == std::vector<Day> {{key, stored}}, "the new file holds the block");
        return 0;
    }
    const Day *oldToday = Find(*before, key);
    Require(*today->text == stored + (oldToday ? *oldToday->text : std::string()),
            "the block goes in front of the day's old text");
    std::vector<Day> expected = *before;
    if (!oldToday)
        expected.push_back(*today);
    for (Day &day : expected) {
        if (day.key == key) {
            day.text = today->text;
            break;
        }
    }
    Require(*after == expected, "every other day stays as it was");
    return 0;
}
