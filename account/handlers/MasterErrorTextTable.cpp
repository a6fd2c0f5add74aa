/*
 * Turns a master error code into a text id by its position in a fixed array. The array's length
 * follows from FirstCode and LastCode, so a code added at the end needs LastCode raised too: a
 * surplus entry does not compile, but a missing one silently leaves a 0 at the end. An entry
 * inserted in the middle shifts every later code to a wrong text. Id 551 stands at codes 1, 31, 63
 * and 88, so an id cannot be traced back to one code.
 */
#include "account/handlers/MasterErrorTextTable.h"

namespace qxguibackend
{
namespace Detail
{

namespace
{

// clang-format off
constexpr std::array<std::int32_t, MasterErrorTextTable::LastCode - MasterErrorTextTable::FirstCode + 1> kTextIds = {
    551,  552,                                                        // 1-2
    556,  557,  558,                                                  // 3-5
    562,  563,  564,  565,  566,  567,  568,  569,  570,  571,        // 6-15
    572,  573,  574,  575,  576,  577,  578,  579,  580,              // 16-24
    582,  583,  584,  585,  586,  587,                                // 25-30
    551,                                                              // 31
    767,  768,  770,  772,  460,                                      // 32-36
    113,  114,  115,                                                  // 37-39
    190,  191,  18,                                                   // 40-42
    2556, 2557, 2558,                                                 // 43-45
    2560, 2561, 2562,                                                 // 46-48
    210,  211,  884,  885,                                            // 49-52
    2602, 2603, 2604,                                                 // 53-55
    2246, 2620, 2623, 2624,                                           // 56-59
    242,  228,  2730, 551,                                            // 60-63
    2738, 2739, 2821,                                                 // 64-66
    2826, 2827, 2828, 2829, 2830, 2831,                               // 67-72
    336,                                                              // 73
    308,  309,  310,  311,                                            // 74-77
    317,  351,  353,                                                  // 78-80
    2976, 2977, 3123, 3124,                                           // 81-84
    3365, 3407, 3450, 551,                                            // 85-88
    3400, 3910, 4224,                                                 // 89-91
};
// clang-format on

} // namespace

std::int32_t MasterErrorTextTable::GetTextId(std::int32_t code)
{
    // The range check has to come before the cast, because code 0 would give -1 and turn into a
    // huge index. Code 33 reads index 32 and yields 768.
    return Contains(code) ? kTextIds[static_cast<std::size_t>(code - FirstCode)] : 0;
}

const std::array<std::int32_t, MasterErrorTextTable::LastCode - MasterErrorTextTable::FirstCode + 1>&
MasterErrorTextTable::Entries()
{
    // The array has static storage, so the reference stays valid for the whole run.
    return kTextIds;
}

} // namespace Detail
} // namespace qxguibackend
