#pragma once

#include <cstdint>
#include <string>

// The ids of the partner list's elements. Each kind has a type of its own so
// that a group number can never be passed where a computer is meant; all of
// them are plain numbers on the wire.

namespace qxpartnerlist
{

namespace Detail
{
// One unsigned 32-bit number with equality and unsigned order. Derived is the
// id type itself, so that two different id kinds never compare.
template <typename Derived>
class PListNumberId
{
public:
    constexpr PListNumberId() = default;
    constexpr explicit PListNumberId(std::uint32_t value) : m_value(value) {}

    constexpr std::uint32_t GetValue() const { return m_value; }

    friend constexpr bool operator==(const Derived& a, const Derived& b) { return a.m_value == b.m_value; }
    friend constexpr bool operator!=(const Derived& a, const Derived& b) { return a.m_value != b.m_value; }
    // Unsigned: the loader's sorted id lists and the maps rely on 2^31 sorting
    // after 1.
    friend constexpr bool operator<(const Derived& a, const Derived& b) { return a.m_value < b.m_value; }

private:
    std::uint32_t m_value = 0;
};
} // namespace Detail

// A group; 0 means "no group".
class PListGroupID : public Detail::PListNumberId<PListGroupID>
{
public:
    using PListNumberId::PListNumberId;
    constexpr bool IsValid() const { return GetValue() != 0; }
};

// The buddy number of a computer of the account's own list.
class PListComputerID : public Detail::PListNumberId<PListComputerID>
{
public:
    using PListNumberId::PListNumberId;
};

// The buddy number of a contact (another account in the list).
class PListContactID : public Detail::PListNumberId<PListContactID>
{
public:
    using PListNumberId::PListNumberId;
};

// An account number.
class PListAccountID : public Detail::PListNumberId<PListAccountID>
{
public:
    using PListNumberId::PListNumberId;
};

// Service cases are not offered by this system; the type only completes the
// interface.
class PListServiceCaseID : public Detail::PListNumberId<PListServiceCaseID>
{
public:
    using PListNumberId::PListNumberId;
};

// A computer of a contact: the owning contact plus the computer's number
// inside that contact.
class PListContactComputerID
{
public:
    PListContactComputerID() = default;
    PListContactComputerID(PListContactID contact, std::uint32_t number) : m_contact(contact), m_number(number) {}

    PListContactID GetContactID() const { return m_contact; }
    std::uint32_t GetNumber() const { return m_number; }

    friend bool operator==(const PListContactComputerID& a, const PListContactComputerID& b)
    {
        return a.m_contact == b.m_contact && a.m_number == b.m_number;
    }
    friend bool operator!=(const PListContactComputerID& a, const PListContactComputerID& b) { return !(a == b); }
    // By computer number first, then by contact, so that a map keyed by this
    // id can be walked per number.
    friend bool operator<(const PListContactComputerID& a, const PListContactComputerID& b)
    {
        if (a.m_number != b.m_number)
            return a.m_number < b.m_number;
        return a.m_contact < b.m_contact;
    }

private:
    PListContactID m_contact;
    std::uint32_t m_number = 0;
};

// The remote-access number of a machine together with its decimal text, made
// once, since the GUI shows it far more often than it changes.
class PListMarrockID
{
public:
    PListMarrockID() : PListMarrockID(0) {}
    explicit PListMarrockID(std::uint32_t value);

    std::uint32_t GetValue() const { return m_value; }
    const std::wstring& GetText() const { return m_text; }
    bool IsValid() const { return m_value != 0; }

    // The text follows from the number, so the number decides.
    friend bool operator==(const PListMarrockID& a, const PListMarrockID& b) { return a.m_value == b.m_value; }
    friend bool operator!=(const PListMarrockID& a, const PListMarrockID& b) { return a.m_value != b.m_value; }
    friend bool operator<(const PListMarrockID& a, const PListMarrockID& b) { return a.m_value < b.m_value; }

private:
    std::uint32_t m_value = 0;
    std::wstring m_text;
};

} // namespace qxpartnerlist
