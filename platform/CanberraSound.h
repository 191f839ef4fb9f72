#pragma once

#include "settings/SoundService.h"

#include <QLibrary>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

struct ca_context;

// Alert sounds through libcanberra, the desktop's event sound library.
class CanberraSound final : public SoundService {
public:
    CanberraSound();

    // Each alert on a short-lived thread of its own (TPlaySound): the caller
    // never waits, not even for a slow audio server.
    void PlaySound(const std::string &file) override;

    // The libcanberra context the alert threads share; the last of them to
    // end frees it.
    class Player {
    public:
        ~Player();

        // Plays file, cutting off the sound before; the desktop's default
        // alert when the file cannot be played. Returns once the sound has
        // started or failed; false when nothing plays. Does nothing when a
        // newer alert than `alert` has been asked for.
        bool Play(const std::string &file, std::uint64_t alert);
        std::uint64_t NextAlert() { return ++m_latest; }

    private:
        // libcanberra's calls the alerts use.
        struct Calls {
            int (*create)(ca_context **) = nullptr;
            int (*destroy)(ca_context *) = nullptr;
            int (*changeProps)(ca_context *, ...) = nullptr;
            int (*cancel)(ca_context *, std::uint32_t) = nullptr;
            int (*play)(ca_context *, std::uint32_t, ...) = nullptr;
        };
        // Opens the library and its context at the first alert, on its
        // thread: the library and the codecs it links are not loaded at start.
        bool Open();

        std::mutex m_mutex;
        QLibrary m_library{QStringLiteral("canberra"), 0};
        Calls m_calls;
        ca_context *m_context = nullptr;
        std::atomic<std::uint64_t> m_latest = 0;
    };

private:
    std::shared_ptr<Player> m_player;
};
