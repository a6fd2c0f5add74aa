/*
 * Stores connection settings as plain 32-bit numbers that can be copied and compared as one unit.
 * Nine of them are direct members, and two more sit in a small pair class that is read and
 * replaced as a whole. Values are stored as given, with no range check, and each starts at 0 in a
 * default-constructed object. Equality covers all of them, so classes that embed the settings can
 * compare them with a single ==.
 */
#pragma once

#include <cstdint>

// The connection settings of a computer, a contact or a group (for a group
// they are its advanced properties). Every value travels as a 4-byte field
// under the tag named in its accessor.

namespace qxpartnerlist
{

// Two values carried as parameters 68 (first) and 69 (second).
class PListConnectionDataPair
{
public:
    PListConnectionDataPair() = default;
    PListConnectionDataPair(std::uint32_t first, std::uint32_t second) : m_first(first), m_second(second) {}

    std::uint32_t GetFirst() const { return m_first; }
    std::uint32_t GetSecond() const { return m_second; }
    void SetFirst(std::uint32_t value) { m_first = value; }
    void SetSecond(std::uint32_t value) { m_second = value; }

    // The position counts: (1, 2) and (2, 1) are different pairs.
    friend bool operator==(const PListConnectionDataPair& a, const PListConnectionDataPair& b)
    {
        return a.m_first == b.m_first && a.m_second == b.m_second;
    }
    friend bool operator!=(const PListConnectionDataPair& a, const PListConnectionDataPair& b) { return !(a == b); }

private:
    std::uint32_t m_first = 0;
    std::uint32_t m_second = 0;
};

class PListConnectionData
{
public:
    PListConnectionData() = default;
    // The parameters do not follow numeric order: 70 stands between 62 and 63, and 59 comes last,
    // after the pair. Nine of the ten share one type, so the compiler accepts swapped arguments
    // without a word. For example, the sixth argument ends up in m_value70, not in m_value63.
    PListConnectionData(std::uint32_t value57, std::uint32_t value58, std::uint32_t value60, std::uint32_t value61,
                        std::uint32_t value62, std::uint32_t value70, std::uint32_t value63, std::uint32_t value64,
                        PListConnectionDataPair values68And69, std::uint32_t value59)
        : m_value57(value57), m_value58(value58), m_value60(value60), m_value61(value61), m_value62(value62),
          m_value70(value70), m_value63(value63), m_value64(value64), m_values68And69(values68And69), m_value59(value59)
    {
    }

    std::uint32_t GetValue57() const { return m_value57; }
    std::uint32_t GetValue58() const { return m_value58; }
    std::uint32_t GetValue60() const { return m_value60; }
    std::uint32_t GetValue61() const { return m_value61; }
    std::uint32_t GetValue62() const { return m_value62; }
    std::uint32_t GetValue70() const { return m_value70; }
    std::uint32_t GetValue63() const { return m_value63; }
    std::uint32_t GetValue64() const { return m_value64; }
    // Returns a copy, so changing the result leaves this object alone. With (5, 7) stored,
    // GetValues68And69().SetFirst(9) still leaves (5, 7) here; to change one half, take the pair,
    // edit it and pass it to SetValues68And69.
    PListConnectionDataPair GetValues68And69() const { return m_values68And69; }
    std::uint32_t GetValue59() const { return m_value59; }

    void SetValue57(std::uint32_t value) { m_value57 = value; }
    void SetValue58(std::uint32_t value) { m_value58 = value; }
    void SetValue60(std::uint32_t value) { m_value60 = value; }
    void SetValue61(std::uint32_t value) { m_value61 = value; }
    void SetValue62(std::uint32_t value) { m_value62 = value; }
    void SetValue70(std::uint32_t value) { m_value70 = value; }
    void SetValue63(std::uint32_t value) { m_value63 = value; }
    void SetValue64(std::uint32_t value) { m_value64 = value; }
    void SetValues68And69(const PListConnectionDataPair& value) { m_values68And69 = value; }
    void SetValue59(std::uint32_t value) { m_value59 = value; }

    // Each member has to appear in this list. One that is left out would make two different
    // settings compare equal, and the comparison of PListContactData, which relies on this
    // operator, would miss the change too.
    friend bool operator==(const PListConnectionData& a, const PListConnectionData& b)
    {
        return a.m_value57 == b.m_value57 && a.m_value58 == b.m_value58 && a.m_value60 == b.m_value60 &&
               a.m_value61 == b.m_value61 && a.m_value62 == b.m_value62 && a.m_value70 == b.m_value70 &&
               a.m_value63 == b.m_value63 && a.m_value64 == b.m_value64 && a.m_values68And69 == b.m_values68And69 &&
               a.m_value59 == b.m_value59;
    }
    friend bool operator!=(const PListConnectionData& a, const PListConnectionData& b) { return !(a == b); }

private:
    // The initialisers serve the default constructor; the long constructor overrides each of them.
    // The members stand in the same order as its initialiser list, and this declaration order is
    // the one in which they are really initialised.
    std::uint32_t m_value57 = 0;
    std::uint32_t m_value58 = 0;
    std::uint32_t m_value60 = 0;
    std::uint32_t m_value61 = 0;
    std::uint32_t m_value62 = 0;
    std::uint32_t m_value70 = 0;
    std::uint32_t m_value63 = 0;
    std::uint32_t m_value64 = 0;
    PListConnectionDataPair m_values68And69;
    std::uint32_t m_value59 = 0;
};

} // namespace qxpartnerlist
