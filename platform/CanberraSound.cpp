#include "platform/CanberraSound.h"

#include <canberra.h>

#include <thread>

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
    std::thread(TPlaySound, m_player, file, m_player->NextAlert()).detach();
}

CanberraSound::Player::~Player()
{
    if (m_context)
        ca_context_destroy(m_context);
}

bool CanberraSound::Player::Play(const std::string &file, std::uint64_t alert)
{
    const std::lock_guard lock(m_mutex);
    if (alert != m_latest)
        return false;
    if (!m_context) {
        if (ca_context_create(&m_context) != CA_SUCCESS) {
            m_context = nullptr;
            return false;
        }
        ca_context_change_props(m_context, CA_PROP_APPLICATION_NAME, "Mirelo Chat", nullptr);
    }
    ca_context_cancel(m_context, AlertId);
    if (ca_context_play(m_context, AlertId, CA_PROP_MEDIA_FILENAME, file.c_str(), nullptr) == CA_SUCCESS)
        return true;
    return ca_context_play(m_context, AlertId, CA_PROP_EVENT_ID, DefaultAlert, nullptr) == CA_SUCCESS;
}
