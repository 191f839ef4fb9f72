#pragma once

#include "platform/ReplaceFile.h"

#include <functional>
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

// Hands a text to take a piece at a time, in order, each piece ending at a
// line feed or at the text's end; stops when take returns false, and returns
// false then. A large text is thus never held whole once more.
using TextPieces = std::function<bool(const std::function<bool(std::string_view piece)> &take)>;

// text in pieces of about 64 KiB; text must outlive what is returned.
TextPieces PiecesOf(std::string_view text);

// Puts text (UTF-8, as received: cleaned as a day record keeps it) in front
// of the text of the day record key, or appends a new record key at the end,
// by copying the file's bytes with the text's put in: the same file the
// document would write, in a fraction of the time and memory, since nothing
// is parsed and the text is converted a piece at a time on its way into the
// file. beforeReplace: as for ReplaceFile. error says why on Failed.
SpliceOutcome SpliceDayRecord(const std::string &fileName, const std::string &key, const TextPieces &text,
                              std::string &error, const BeforeReplace &beforeReplace = {});
