#pragma once

#include "link/Fingerprint.h"

#include <map>
#include <optional>
#include <string>
#include <vector>

// Peers pinned at most; beyond it no new peer is pinned (and linked).
inline constexpr std::size_t MaxKnownPeers = 4096;
inline const std::string DefaultKnownPeersFile = "KnownPeers.txt";

// What became of the known peers' file at start.
struct KnownPeersLoad {
    enum class Outcome {
        NoFile,  // the first start: nobody pinned yet
        Read,    // whole
        Damaged, // kept aside as keptName; its well-formed lines are kept
        Failed,  // unreadable: nothing is pinned or linked this run
    };
    Outcome outcome = Outcome::NoFile;
    std::string keptName;
    // For the window, in Chinese; empty when there is nothing to tell.
    std::string problem;
};

// The key each peer's computer name was first seen with, as ssh's known
// hosts: the first link pins it, a later link with another key is refused,
// and only TrustNewKey replaces a pin. Names match with ASCII letter case
// ignored. The file (one "<64 hex digits> <name>" per line) is rewritten
// whole with each change, atomically.
class KnownPeers {
public:
    explicit KnownPeers(std::string fileName = DefaultKnownPeersFile);

    KnownPeersLoad Load();

    struct Verdict {
        enum class Kind {
            Pinned,      // first use: pinned now
            Matches,     // the pinned key
            Changed,     // another key than the pinned one: refused
            Full,        // a new name, but no room for it: refused
            Unavailable, // the file could not be read: refused
        };
        Kind kind = Kind::Unavailable;
        // The pinned key, for Matches and Changed.
        std::optional<Fingerprint> pinned;
        // Why a new pin could not be written (it holds for this run).
        std::string writeProblem;
    };
    // A peer presents itself under name with a key: pins it on first use.
    Verdict Admit(const std::string &name, const Fingerprint &presented);
    // The user accepted the key name now presents. Why it could not be
    // written, empty when it was (in memory it holds either way).
    std::string TrustNewKey(const std::string &name, const Fingerprint &presented);
    std::optional<Fingerprint> PinnedFor(const std::string &name) const;
    std::size_t size() const { return m_pins.size(); }

private:
    struct Pin {
        std::string name; // as first seen
        Fingerprint fingerprint;
    };
    // Reads the file's lines into the pins; false when any line is not one.
    bool ReadLines(const std::string &bytes);
    std::string Save() const;

    std::string m_fileName;
    bool m_usable = true;
    std::map<std::string, Pin> m_pins; // by NameKey
};
