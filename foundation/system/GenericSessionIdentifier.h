/*
 * Holds the text, kind and number that identify a session, plus an extra number that starts at 0
 * and is the only part with a setter. MeetingIdentifier fixes the kind and the text and leaves the
 * number to its caller, while SupportSessionIdentifier takes all three or copies them from another
 * identifier.
 */
#pragma once

#include <cstdint>
#include <string>

namespace qxhelper
{

class GenericSessionIdentifier
{
public:
    GenericSessionIdentifier(std::int32_t kind, std::wstring text, std::int32_t number)
        : m_text(std::move(text)), m_kind(kind), m_number(number)
    {
    }
    // Virtual so that a derived identifier can be deleted through a pointer to this base.
    virtual ~GenericSessionIdentifier() = default;
    GenericSessionIdentifier(const GenericSessionIdentifier&) = default;
    GenericSessionIdentifier& operator=(const GenericSessionIdentifier&) = default;

    const std::wstring& GetText() const { return m_text; }
    std::int32_t GetKind() const { return m_kind; }
    std::int32_t GetNumber() const { return m_number; }
    std::int32_t GetExtra() const { return m_extra; }
    void SetExtra(std::int32_t extra) { m_extra = extra; }

private:
    std::wstring m_text;
    std::int32_t m_kind;
    std::int32_t m_number;
    std::int32_t m_extra = 0;
};

class MeetingIdentifier : public GenericSessionIdentifier
{
public:
    static constexpr std::int32_t KindNewMeeting = 109;
    explicit MeetingIdentifier(std::int32_t number)
        : GenericSessionIdentifier(KindNewMeeting, L"SPECIAL_ID_NEW_MEETING", number)
    {
    }
};

class SupportSessionIdentifier : public GenericSessionIdentifier
{
public:
    using GenericSessionIdentifier::GenericSessionIdentifier;
    // The kind is copied as it is: built from a MeetingIdentifier, the result still has kind 109.
    explicit SupportSessionIdentifier(const GenericSessionIdentifier& other) : GenericSessionIdentifier(other) {}
};

} // namespace qxhelper
