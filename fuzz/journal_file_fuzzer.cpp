// The history journal: any bytes as History.dat.journal, read at start as
// after a crash. Every whole record, before and after damage, is given back;
// a damaged journal is kept aside whole and its whole records written anew
// in its place; a journal cut by a crash keeps its whole records.

#include "fuzz/FuzzSupport.h"
#include "history/HistoryJournal.h"

namespace {

const ScratchFolder scratch;

std::optional<std::string> KeptAside()
{
    for (const std::string &name : scratch.Names()) {
        if (name.starts_with("History.dat.journal.bad-"))
            return ReadBytes(scratch.File(name));
    }
    return std::nullopt;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::string_view bytes = AsText(data, size);
    scratch.Empty();
    const std::string history = scratch.File("History.dat");
    const std::string journalFile = history + ".journal";
    WriteBytes(journalFile, bytes);

    const JournalReading reading = ReadJournal(bytes);
    Require(reading.wholeBytes <= bytes.size(), "whole records lie within the bytes");
    // Up to the last whole record: no cut, and damage only where the whole
    // journal had some.
    const JournalReading whole = ReadJournal(bytes.substr(0, reading.wholeBytes));
    Require(whole.lines == reading.lines && whole.end != JournalReading::End::CutTail
                && (whole.end == JournalReading::End::Whole || reading.end == JournalReading::End::Damaged),
            "the bytes up to the last whole record read as they read with the rest");

    HistoryJournal journal(history);
    const HistoryJournal::Leftover leftover = journal.ReadLeftover();
    Require(!leftover.failed, "a journal in a writable folder is always read");
    // No history file: no store record names it, so every line is left.
    Require(leftover.lines == reading.lines, "every whole record is given back");
    const std::optional<std::string> kept = KeptAside();
    if (reading.end == JournalReading::End::Damaged) {
        Require(kept == bytes, "a damaged journal is kept aside whole");
        Require(leftover.keptAside.size() == 1, "the user is told of the damaged journal");
    } else {
        Require(!kept, "a journal that is only cut is not kept aside");
    }
    if (!reading.lines.empty())
        Require(ReadJournal(ReadBytes(journalFile)).lines == reading.lines
                    && ReadJournal(ReadBytes(journalFile)).end == JournalReading::End::Whole,
                "the journal left for the store holds its whole records and nothing else");
    return 0;
}
