#pragma once

#include "link/transfer/TransferSession.h"

#include <cstddef>
#include <string>
#include <vector>

struct BuiltOffer {
    // Empty when the whole offer cannot go: why, for the window.
    std::string refusal;
    OfferedFiles files;
    // Links, device files and names a receiver would refuse, left out of folders.
    std::size_t skipped = 0;
};

// The offer of the files and folders at paths, chosen by the user: a chosen
// link is followed, links inside a folder are left out, and so are device
// files and names that are no UTF-8 or hold control characters. Sizes as
// they are now; each file is checked again when it is sent.
BuiltOffer BuildOffer(const std::vector<std::string> &paths);
