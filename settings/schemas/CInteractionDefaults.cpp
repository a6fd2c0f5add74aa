/*
 * Sets the seven meeting rights from the type and lets them change afterwards for the custom type
 * alone. Type 0 starts with chat and file sharing at 2 and the other five at 0; any other type,
 * the custom one included, starts with all seven at 1.
 */
#include "settings/schemas/CInteractionDefaults.h"

namespace qxclientbase
{

CInteractionDefaults::CInteractionDefaults(InteractionDefaultsType type) : m_type(type)
{
    if (type == 0)
    {
        m_chat = m_shareFiles = 2;
        m_video = m_audio = m_whiteboard = m_seeAllParticipants = m_marker = 0;
    }
    else
    {
        m_chat = m_video = m_audio = m_whiteboard = m_seeAllParticipants = m_marker = m_shareFiles = 1;
    }
}

// Each generated setter ignores the call without notice unless the type is custom. The value
// itself is stored without a range check.
#define QX_CUSTOM_SETTER(name, member)                                                                            \
    void CInteractionDefaults::name(std::int32_t value)                                                           \
    {                                                                                                             \
        if (IsCustom())                                                                                           \
            member = value;                                                                                       \
    }
QX_CUSTOM_SETTER(SetChat, m_chat)
QX_CUSTOM_SETTER(SetVideo, m_video)
QX_CUSTOM_SETTER(SetAudio, m_audio)
QX_CUSTOM_SETTER(SetWhiteboard, m_whiteboard)
QX_CUSTOM_SETTER(SetSeeAllParticipants, m_seeAllParticipants)
QX_CUSTOM_SETTER(SetMarker, m_marker)
QX_CUSTOM_SETTER(SetShareFiles, m_shareFiles)
#undef QX_CUSTOM_SETTER

} // namespace qxclientbase
