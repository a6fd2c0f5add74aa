/*
 * Holds the default rights of meeting participants as plain integers. The constructor derives them
 * from the type, the getters read them, and the setters take effect for the custom type alone.
 */
#pragma once

#include <cstdint>

namespace qxclientbase
{

// What participants of a meeting may do by default: a type and seven rights.
// Type 2 is the custom type, the only one whose rights can be changed.
class CInteractionDefaults
{
public:
    using InteractionDefaultsType = std::int32_t;
    static constexpr InteractionDefaultsType CustomType = 2;

    explicit CInteractionDefaults(InteractionDefaultsType type);
    virtual ~CInteractionDefaults() = default;
    CInteractionDefaults(const CInteractionDefaults&) = default;
    // Assignment copies the type together with the rights, so it can turn a fixed object into a
    // custom one and is the one way to change the type after construction.
    CInteractionDefaults& operator=(const CInteractionDefaults&) = default;

    InteractionDefaultsType GetType() const { return m_type; }
    std::int32_t GetChat() const { return m_chat; }
    std::int32_t GetVideo() const { return m_video; }
    std::int32_t GetAudio() const { return m_audio; }
    std::int32_t GetWhiteboard() const { return m_whiteboard; }
    std::int32_t GetSeeAllParticipants() const { return m_seeAllParticipants; }
    std::int32_t GetMarker() const { return m_marker; }
    std::int32_t GetShareFiles() const { return m_shareFiles; }

    void SetChat(std::int32_t value);
    void SetVideo(std::int32_t value);
    void SetAudio(std::int32_t value);
    void SetWhiteboard(std::int32_t value);
    void SetSeeAllParticipants(std::int32_t value);
    void SetMarker(std::int32_t value);
    void SetShareFiles(std::int32_t value);

private:
    bool IsCustom() const { return m_type == CustomType; }

    InteractionDefaultsType m_type;
    // The rights have no initializers here, so both branches of the constructor must set each of
    // them; a right added here has to be added to both.
    std::int32_t m_chat;
    std::int32_t m_video;
    std::int32_t m_audio;
    std::int32_t m_whiteboard;
    std::int32_t m_seeAllParticipants;
    std::int32_t m_marker;
    std::int32_t m_shareFiles;
};

} // namespace qxclientbase
