#pragma once

#include <string>
#include <string_view>

enum class SpliceOutcome {
    Stored,
    // The file is missing or not in the form this program writes, or the
    // day's record is not the last one or holds more than text: the file was
    // left alone, for the document to handle.
    NotOwnForm,
    // The file could not be replaced; it stays as it was.
    Failed,
};

// Puts text (UTF-8, as received: cleaned as a day record keeps it) in front
// of the text of the day record key, or appends a new record key at the end,
// by copying the file's bytes with the text's put in: the same file the
// document would write, in a fraction of the time and memory, since nothing
// is parsed. error says why on Failed.
SpliceOutcome SpliceDayRecord(const std::string &fileName, const std::string &key, std::string_view text,
                              std::string &error);
