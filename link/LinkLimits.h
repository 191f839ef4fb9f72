#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

// Every bound of the link between our copies, in one place; link/PROTOCOL.md
// gives the same figures. Both ends enforce each of them.

// UDP and TCP: the hello datagrams and the TLS sessions.
inline constexpr std::uint16_t LinkPort = 36180;

// Longest computer name a hello or a session's greeting carries, in bytes.
inline constexpr std::size_t MaxLinkNameBytes = 127;

// Addresses the hello tables (directory, answers) keep; the oldest go first.
inline constexpr std::size_t MaxHelloAddresses = 4096;
// Hellos answered in one second, all addresses together: a flood of hellos
// from made-up addresses is not mirrored at its own rate.
inline constexpr std::size_t MaxHelloAnswersPerSecond = 256;

// Largest payload of one frame inside TLS; the header is five bytes more.
inline constexpr std::size_t MaxFramePayloadBytes = 65536;
// Longest text of one chat frame: a message that fits a datagram to port 80
// takes at most about 3 KiB as UTF-8.
inline constexpr std::size_t MaxChatTextBytes = 8192;

// The timings and counts of the TLS sessions. The program uses the defaults;
// tests shorten the times.
struct LinkLimits {
    // From the TCP connection to the end of the greetings (TLS handshake,
    // both certificates, the pin checked, both greetings read).
    std::chrono::milliseconds handshake{5000};
    // A session without any frame either way for this long is closed.
    std::chrono::milliseconds idle{std::chrono::minutes(2)};
    // After a chat frame is sent the peer is to be heard from within this
    // time; else it is pinged, and the session ends when the ping goes
    // unanswered as long.
    std::chrono::milliseconds answer{3000};
    // Sessions at once, both directions together.
    std::size_t connections = 512;
    // Sessions at once with one address, both directions together.
    std::size_t connectionsPerAddress = 4;
    // Handshakes under way at once, both directions together; more wait
    // their turn (each takes a millisecond or so of the event loop).
    std::size_t handshakesAtOnce = 16;
    // Messages waiting for one session to be made.
    std::size_t waitingFrames = 256;
    // Bytes handed to a session that its peer has not taken yet; beyond it
    // the peer is too slow and the session is closed.
    std::size_t unsentBytes = 1024 * 1024;
};
