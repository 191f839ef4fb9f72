#pragma once

// History.dat read in the form this program writes it, without parsing the
// whole file: the viewer's search and its days.

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

// The lines of one day that hold the text searched for: each entry is a time
// line and the lines of its message, as stored, with LF line breaks.
struct FoundDay {
    std::chrono::year_month_day date;
    std::vector<std::string> entries;

    friend bool operator==(const FoundDay &, const FoundDay &) = default;
};

struct SearchResult {
    // Newest day first; entries in the day's order, newest first.
    std::vector<FoundDay> days;
    // More entries held the text than MostEntries: the oldest were left out.
    bool cut = false;
};

// So that a search for one letter cannot fill the memory with a copy of the
// whole file.
inline constexpr std::size_t MostFoundEntries = 5000;

// Every entry of every day of the history file whose message holds text
// (UTF-8): ASCII letters in either case, everything else as typed. A file as
// this program writes it is searched in its own bytes, a day at a time; any
// other is read as a document. A missing or unreadable file finds nothing.
SearchResult SearchHistory(const std::string &fileName, std::string_view text);

// The date of a day key "D2004-5-17"; not ok() when key is none.
std::chrono::year_month_day DateOfDayKey(std::string_view key);

// A day as the viewer gets it, newest lines first: a part of its text (as
// the document gives it, empty when there is none), and a reader to run
// beside the window, which gives what follows; none once the day is whole.
struct DayReading {
    std::string text;
    std::function<DayReading()> readBeside;
};

// The whole of a day's text: every part read one after the other.
std::string WholeDay(DayReading reading);

// About this much of a day's record is read at once; the rest beside the
// window.
inline constexpr std::size_t QuickDayBytes = std::size_t {1} << 20;

// The day key's text: straight from the file's bytes when it is in the
// program's own form, otherwise (missing, another form) by readWhole. The
// reader beside the window reads the file as it was now, whatever replaces
// it meanwhile.
DayReading ReadDay(const std::string &fileName, const std::string &key,
                   const std::function<std::string()> &readWhole);

// The same for a reader beside the window, which never writes: a file in
// another form is read as a document, and one that cannot be read has no
// text.
DayReading ReadDayBeside(const std::string &fileName, const std::string &key);
