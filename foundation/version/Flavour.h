#pragma once

#include <cstdint>
#include <string>

namespace qxversion
{

// The product flavour of the process. The same client core serves several
// product variants; components ask the predicates below instead of testing
// numbers. The configuration tool sets 29 once at start-up. 0 never replaces
// a flavour once set, and the lowest int32 value is no flavour (it marks
// "never set"): setting it changes nothing.
void SetFlavour(std::int32_t value);
std::int32_t GetFlavour();
bool IsFlavourSet();
std::wstring GetFlavourCode();

bool IsFlavour1_5_6_24();
bool IsFlavour4_12_27();
bool IsFlavour2_3();
bool IsFlavour10_11_20();
bool IsFlavour28();
bool IsFlavour23();
bool IsFlavour5();
bool IsFlavour1_4_12_24_26_28_29();
bool IsFlavour2_3_5_6_10_11();
bool IsFlavour16();
bool IsFlavour25();
bool IsFlavour26();
bool IsSandovarFlavour();
bool IsFlavourNot2_3_10_11_20_28();
bool IsFlavour1_5_6_16_23_24_29();
bool IsFlavourOutside2_3_10_11_20_28();

namespace Detail
{
// Back to "never set", for tests that check the state before start-up.
void ResetFlavour();
} // namespace Detail

} // namespace qxversion
