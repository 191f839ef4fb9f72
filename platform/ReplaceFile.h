#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

// Why a file operation failed with errno error, in a few words for the user.
std::string FileErrorReason(int error);

// Writes every byte of bytes into fd, going on after short writes and
// interrupts; false on failure, with errno set.
bool WriteAll(int fd, std::string_view bytes);

// Told about the new file, synced and checked, just before it takes the old
// one's place; false stops the replacement.
using BeforeReplace = std::function<bool(int fd)>;

// Replaces fileName (relative names from the current folder) by what write
// puts into a new file beside it, renamed over it once synced, so the file
// holds either the old or the new content, never a part. check reads the new
// file (from any position) before the rename and says what is wrong with it,
// empty when nothing; then beforeReplace, when given. The new file keeps the old one's permissions. Returns
// why the file could not be replaced; empty when it was.
std::string ReplaceFile(const std::string &fileName, const std::function<bool(int fd)> &write,
                        const std::function<std::string(int fd)> &check, const BeforeReplace &beforeReplace = {});

// Removes the new files that replacements of fileName left beside it when
// their process died in the middle (a kill during a store): files named
// fileName + ".tmp-<pid>-<n>" whose process is gone, is another program, or
// started after the file was last written (its number used again). Returns
// their names.
std::vector<std::string> RemoveLeftTemporaries(const std::string &fileName);
