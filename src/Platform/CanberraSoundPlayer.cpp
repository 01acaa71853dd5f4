/*
 * Plays freedesktop event sounds through one libcanberra context, made on first use and destroyed
 * with the player.
 */
#include "Platform/CanberraSoundPlayer.h"

#include <canberra.h>

CanberraSoundPlayer::~CanberraSoundPlayer()
{
    if (m_context) {
        ca_context_destroy(m_context);
    }
}

void CanberraSoundPlayer::play(const QString& eventId)
{
    // After one failed context creation, every later call returns at once without retrying.
    if (m_unavailable) {
        return;
    }
    if (!m_context) {
        if (ca_context_create(&m_context) != CA_SUCCESS) {
            // Cleared so the destructor never destroys a context that was not made.
            m_context = nullptr;
            m_unavailable = true;
            return;
        }
        ca_context_change_props(m_context, CA_PROP_APPLICATION_NAME, "Quillshot", CA_PROP_APPLICATION_ID,
                                "quillshot", nullptr);
    }
    // Asynchronous: a missing sound or sound server only makes this call fail.
    ca_context_play(m_context, 0, CA_PROP_EVENT_ID, eventId.toUtf8().constData(), CA_PROP_MEDIA_ROLE, "event",
                    nullptr);
}
