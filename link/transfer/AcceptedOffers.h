#pragma once

#include "link/transfer/SavePlan.h"
#include "link/transfer/TransferTls.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The offers this copy accepted and has not finished receiving, kept in a
// file beside Friend.dat, so that a pull cut short by a kill or a restart
// goes on by itself at the next start, from where its partial files end.
inline const std::string DefaultAcceptedOffersFile = "AcceptedOffers.dat";

struct AcceptedOffer {
    std::string peerName;
    std::string address;
    std::uint16_t dataPort = 0;
    KeyFingerprint key{}; // the sender's, as its session proved it
    std::string offer;    // the offer's bytes as they came
    SavePlan plan;        // where each entry goes: kept, so that a resume finds its partials
    friend bool operator==(const AcceptedOffer &, const AcceptedOffer &) = default;
};

// The file's bytes: "MRLA", version 1, the count (u32), then per offer its
// fields, each string as a u32 length and the bytes.
std::string EncodeAcceptedOffers(const std::vector<AcceptedOffer> &offers);
// Nothing for anything but a whole file of this form; each offer's bytes
// and plan are judged again when it is resumed.
std::optional<std::vector<AcceptedOffer>> ParseAcceptedOffers(std::string_view bytes);

// Reads the file (relative names from the current folder); none when it is
// missing. A damaged file gives none, is kept aside as KeepFileAside does,
// and problem says so.
std::vector<AcceptedOffer> ReadAcceptedOffers(const std::string &fileName, std::string &problem);
// Replaces the file with offers (removes it when there are none); why not, empty when done.
std::string WriteAcceptedOffers(const std::string &fileName, const std::vector<AcceptedOffer> &offers);

// The offers this copy made that were accepted and are not finished, kept
// in a file of their own beside AcceptedOffers.dat, so that a restarted
// sender serves the receivers' resumes again. Offers not accepted yet are
// not kept: their receivers never pull them.
inline const std::string DefaultSentOffersFile = "SentOffers.dat";

struct SentOffer {
    std::string member;
    KeyFingerprint key; // the receiver's: it alone may pull the files
    std::string offer;  // the offer's bytes as they went
    std::vector<std::string> paths; // per entry, where it is read from (empty for a folder)
    friend bool operator==(const SentOffer &, const SentOffer &) = default;
};

// "MRLS", version 1, the count (u32), then per offer its fields as above.
std::string EncodeSentOffers(const std::vector<SentOffer> &offers);
std::optional<std::vector<SentOffer>> ParseSentOffers(std::string_view bytes);
// As ReadAcceptedOffers and WriteAcceptedOffers.
std::vector<SentOffer> ReadSentOffers(const std::string &fileName, std::string &problem);
std::string WriteSentOffers(const std::string &fileName, const std::vector<SentOffer> &offers);
