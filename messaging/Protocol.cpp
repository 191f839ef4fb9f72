/*
 * Builds the texts that copies of the program exchange and takes received ones apart, without
 * keeping any state. EncodePayload is the last step for an outgoing text and DecodePayload the
 * first for an incoming payload. IsSystemCommand then tells commands from chat texts, which
 * ParseChatText splits; PresenceNotice expects its command without the "SysCmd:" prefix.
 */
#include "messaging/Protocol.h"

#include "util/Gb18030.h"
#include "util/Unit_Util.h"

#include <charconv>

namespace {

std::string SysCmd(std::string_view word, const std::string &name = {})
{
    return std::string(SysCmdPrefix) + std::string(word) + name;
}

bool StartsWith(const std::string &text, std::string_view prefix)
{
    return text.compare(0, prefix.size(), prefix) == 0;
}

} // namespace

std::string ProbeText()
{
    return SysCmd(ProbeWord);
}

std::string AnswerText(const std::string &computerName)
{
    return SysCmd(AnswerPrefix, computerName);
}

std::string ArrivalText(const std::string &computerName)
{
    return SysCmd(ArrivalPrefix, computerName);
}

std::string DepartureText(const std::string &computerName)
{
    return SysCmd(DeparturePrefix, computerName);
}

std::string ChatWireText(std::int32_t colour, const std::string &displayText)
{
    return std::to_string(colour) + "/" + displayText;
}

std::string ComposeDisplayText(const std::string &computerName, const std::string &target, bool privateMode,
                               const std::string &text)
{
    // The names are compared byte by byte, and privateMode has no effect in this form.
    if (target == computerName)
        return computerName + "自言自语道：" + text;
    return computerName + "对" + target + (privateMode ? "悄悄地" : "") + "说：" + text;
}

std::string EncodePayload(const std::string &text)
{
    return EncodeText(Utf8ToGb18030(text));
}

std::string DecodePayload(std::string_view payload)
{
    return Gb18030ToUtf8(DecodeText(payload));
}

bool IsSystemCommand(const std::string &text)
{
    return StartsWith(text, SysCmdPrefix);
}

std::optional<ChatMessage> ParseChatText(const std::string &text)
{
    const auto slash = text.find('/');
    if (slash == std::string::npos)
        return std::nullopt;
    const char *first = text.data();
    const char *last = first + slash;
    // A leading "+" is a valid sign too; from_chars only takes "-".
    if (first != last && *first == '+') {
        ++first;
        // With the "+" skipped, from_chars would accept the "-", and "+-5/hi" would pass as colour
        // -5.
        if (first != last && *first == '-')
            return std::nullopt;
    }
    std::int32_t colour = 0;
    const auto [end, error] = std::from_chars(first, last, colour);
    // "12a/hi" stops short of last, "/hi" has no digits and "2147483648/hi" overflows: none of
    // them is a chat text.
    if (error != std::errc() || end != last)
        return std::nullopt;
    // Later slashes belong to the message: "255/a/b" gives 255 and "a/b".
    return ChatMessage{colour, text.substr(slash + 1)};
}

std::optional<std::string> PresenceNotice(const std::string &commandWord)
{
    struct Notice {
        std::string_view prefix;
        std::string_view suffix;
    };
    static constexpr Notice notices[] = {
        {AnswerPrefix, "现在在线"},
        {ArrivalPrefix, "刚刚上线"},
        {DeparturePrefix, "已经下线了"},
    };
    for (const Notice &notice : notices) {
        // Only the start counts, so "gonline-PC1" does not match "online-"; it becomes
        // "***PC1刚刚上线".
        if (StartsWith(commandWord, notice.prefix))
            return "***" + commandWord.substr(notice.prefix.size()) + std::string(notice.suffix);
    }
    return std::nullopt;
}
