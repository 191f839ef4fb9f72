#pragma once

#include <string>

// What became of a file that could not be loaded.
struct KeptAside {
    enum class Outcome {
        NoFile, // nothing there to keep (missing, or not a regular file)
        Kept,   // moved; keptName tells where
        Failed, // it stays where it was
    };
    Outcome outcome = Outcome::NoFile;
    // Absolute where it can be made so.
    std::string keptName;
};

// Moves a file that cannot be loaded out of the way, beside itself, under
// fileName + ".bad-" + the local time (and "-1", "-2" ... when that is
// taken), so that a new file can take its place and no byte of the old one is
// lost. Never replaces another file.
KeptAside KeepFileAside(const std::string &fileName);
