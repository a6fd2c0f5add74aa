#pragma once

#include <cstdint>

namespace qxpartnerlist
{

// How reachable a contact is, derived from the online states of its
// computers: the best (smallest) state among them decides. The numbers are
// what the front end stores and compares.
enum class ContactOnlineState : std::uint32_t
{
    // Computers, but none in an online state.
    Offline = 0,
    // The best computer is in online state 1.
    OnlineState1 = 1,
    // The contact has no computer at all.
    NoComputers = 2,
    // The best computer is in online state 2.
    OnlineState2 = 3,
    // The best computer is in online state 3.
    OnlineState3 = 4
};

// Online unless offline or without computers: bit 1 alone marks "no
// computers", so clearing it leaves zero for exactly the two offline values.
inline bool IsContactOnline(ContactOnlineState state)
{
    return (static_cast<std::uint32_t>(state) & ~std::uint32_t{2}) != 0;
}

} // namespace qxpartnerlist
