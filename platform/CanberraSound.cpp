/*
 * Plays alert sounds through libcanberra, with its functions looked up at run time. PlaySound
 * numbers each alert and hands it to a detached thread, where Play opens the shared context if
 * needed and starts the sound. A mutex puts the threads in turn, and the alert number lets one
 * that has been overtaken give up.
 */
#include "platform/CanberraSound.h"

#include <canberra.h>

#include <thread>
#include <type_traits>

namespace {

// Every alert plays under this id, so that a newer one cancels an older one.
constexpr std::uint32_t AlertId = 1;
// The sound theme's event for an incoming message.
constexpr const char *DefaultAlert = "message-new-instant";

// The thread of one alert: plays it and ends.
void TPlaySound(std::shared_ptr<CanberraSound::Player> player, std::string file, std::uint64_t alert)
{
    player->Play(file, alert);
}

} // namespace

CanberraSound::CanberraSound()
    : m_player(std::make_shared<Player>())
{
}

void CanberraSound::PlaySound(const std::string &file)
{
    // The number is taken on the calling thread, so it follows the order of calls, not of thread
    // starts. The copied shared_ptr keeps the Player alive after this object is gone.
    std::thread(TPlaySound, m_player, file, m_player->NextAlert()).detach();
}

CanberraSound::Player::~Player()
{
    if (m_context)
        m_calls.destroy(m_context);
}

bool CanberraSound::Player::Open()
{
    if (m_context)
        return true;
    if (!m_calls.create) {
        const auto resolve = [this](auto &call, const char *name) {
            call = reinterpret_cast<std::remove_reference_t<decltype(call)>>(m_library.resolve(name));
            return call != nullptr;
        };
        Calls calls;
        if (!resolve(calls.create, "ca_context_create") || !resolve(calls.destroy, "ca_context_destroy") ||
            !resolve(calls.changeProps, "ca_context_change_props") || !resolve(calls.cancel, "ca_context_cancel") ||
            !resolve(calls.play, "ca_context_play"))
            return false;
        // Stored only when all five were found, so a set create means the others are set too.
        m_calls = calls;
    }
    if (m_calls.create(&m_context) != CA_SUCCESS) {
        // Null lets the next alert try again and keeps the destructor from destroying it.
        m_context = nullptr;
        return false;
    }
    m_calls.changeProps(m_context, CA_PROP_APPLICATION_NAME, "Mirelo Chat", nullptr);
    return true;
}

bool CanberraSound::Player::Play(const std::string &file, std::uint64_t alert)
{
    const std::lock_guard lock(m_mutex);
    // If alert 2 gets the lock first, alert 1 finds m_latest at 2 and stays silent.
    if (alert != m_latest || !Open())
        return false;
    m_calls.cancel(m_context, AlertId);
    if (m_calls.play(m_context, AlertId, CA_PROP_MEDIA_FILENAME, file.c_str(), nullptr) == CA_SUCCESS)
        return true;
    return m_calls.play(m_context, AlertId, CA_PROP_EVENT_ID, DefaultAlert, nullptr) == CA_SUCCESS;
}
