#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// The texts copies exchange, before encoding (UTF-8 here; GB18030 on the
// wire). A datagram's payload is the escape-encoded GB18030 bytes of one text.

inline constexpr std::string_view SysCmdPrefix = "SysCmd:";
inline constexpr std::string_view ProbeWord = "isonline";
inline constexpr std::string_view AnswerPrefix = "online-";
inline constexpr std::string_view ArrivalPrefix = "gonline-";
inline constexpr std::string_view DeparturePrefix = "notonline-";

std::string ProbeText();
std::string AnswerText(const std::string &computerName);
std::string ArrivalText(const std::string &computerName);
std::string DepartureText(const std::string &computerName);
// The colour value in signed decimal, "/", the display text.
std::string ChatWireText(std::int32_t colour, const std::string &displayText);

// The display text of a chat message: sender, target, private prefix, text;
// or the talking-to-oneself form when the target is the sender.
std::string ComposeDisplayText(const std::string &computerName, const std::string &target, bool privateMode,
                               const std::string &text);

// Text -> payload bytes, and back. Decoding never fails.
std::string EncodePayload(const std::string &text);
std::string DecodePayload(std::string_view payload);

bool IsSystemCommand(const std::string &text);

// A received chat text split at its first "/": the colour before it as a
// signed 32-bit decimal number, the message after it. Nothing when there is
// no "/" or no such number before it.
struct ChatMessage {
    std::int32_t colour;
    std::string text;
};
std::optional<ChatMessage> ParseChatText(const std::string &text);

// The red notice a presence command turns into, or nothing for the probe
// and for unknown commands. commandWord is the text after "SysCmd:".
std::optional<std::string> PresenceNotice(const std::string &commandWord);
