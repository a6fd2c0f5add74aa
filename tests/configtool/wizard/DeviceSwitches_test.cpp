// A switch's row names each field where it is written: a row that gives a
// value by its place alone, puts one field's value in another's place or
// leaves one out is not a row. What the shipped rows do is SwitchStep_test's
// and ConfigOptionsSandovar_test's.
#include <gtest/gtest.h>

#include <type_traits>
#include <utility>

#include "configtool/wizard/DeviceSwitches.h"

using namespace qxviewlayer::ConfigurationWizard;
using namespace std::chrono_literals;

namespace
{
// The return type does the test: Row{...} stands inside decltype, so values the braces cannot turn
// into a Row remove this overload instead of breaking the build. The comma drops the Row and
// leaves std::true_type. The values come from declval and are no constants, so a narrowing
// conversion counts as a failure too.
template <typename Row, typename... Values>
auto BracedRow(int) -> decltype(Row{std::declval<Values>()...}, std::true_type());
// Taken only when the overload above has dropped out: the argument 0 matches int exactly, and an
// ellipsis ranks behind every other match.
template <typename Row, typename... Values>
std::false_type BracedRow(...);
// Whether {values...} makes a Row.
template <typename Row, typename... Values>
constexpr bool kMakes = decltype(BracedRow<Row, Values...>(0))::value;

// Whether the texts take their spacings as bare braces.
template <typename Row>
auto BareSpacings(int) -> decltype(Row{SwitchedOn{1},
                                       SwitchedOff{2},
                                       AlreadyOn{3},
                                       AlreadyOff{4},
                                       FailedOn{5},
                                       FailedOff{6},
                                       {LinesBefore{0}, LinesAfter{0}},
                                       {LinesBefore{1}, LinesAfter{1}}},
                                   std::true_type());
// A braced list has no type and so cannot be named among the Values of kMakes; bare spacings
// therefore need a probe of their own, with the same kind of fallback.
template <typename Row>
std::false_type BareSpacings(...);

using Texts = DeviceSwitch::Texts;
using Option = DeviceSwitch::Option;
using Service = DeviceSwitch::Service;
using Changed = DeviceSwitch::ChangedLines;
using Already = DeviceSwitch::AlreadyLines;
using Ms = std::chrono::milliseconds;
} // namespace

// The answers are worked out at compile time but compared at run time, so a row type that became
// too lenient shows up as a named failing case, not as a build error.
TEST(DeviceSwitches, ARowIsWrittenWithTheNamesOfItsFields)
{
    struct Case
    {
        const char* row;
        bool makes;
        bool wanted;
    };
    // Each kind of row has one case that must compile; without it, a probe that answered false to
    // everything would pass. With on and off swapped, SwitchedOff stands where SwitchedOn is
    // needed, so makes is false, as wanted. Braces may normally omit an aggregate's last fields,
    // so the cases with something left out also need those fields to have no default.
    const Case cases[] = {
        {"texts, named",
         kMakes<Texts, SwitchedOn, SwitchedOff, AlreadyOn, AlreadyOff, FailedOn, FailedOff, Changed, Already>, true},
        {"texts, bare ids", kMakes<Texts, int, int, int, int, int, int, Changed, Already>, false},
        {"texts, on and off swapped",
         kMakes<Texts, SwitchedOff, SwitchedOn, AlreadyOn, AlreadyOff, FailedOn, FailedOff, Changed, Already>, false},
        {"texts, already and failed swapped",
         kMakes<Texts, SwitchedOn, SwitchedOff, FailedOn, FailedOff, AlreadyOn, AlreadyOff, Changed, Already>, false},
        {"texts, the spacings swapped",
         kMakes<Texts, SwitchedOn, SwitchedOff, AlreadyOn, AlreadyOff, FailedOn, FailedOff, Already, Changed>, false},
        {"texts, the spacings left out",
         kMakes<Texts, SwitchedOn, SwitchedOff, AlreadyOn, AlreadyOff, FailedOn, FailedOff>, false},
        {"texts, bare spacings", decltype(BareSpacings<Texts>(0))::value, false},
        {"spacing, named", kMakes<Changed, LinesBefore, LinesAfter>, true},
        {"spacing, bare", kMakes<Changed, unsigned, unsigned>, false},
        {"spacing, before and after swapped", kMakes<Already, LinesAfter, LinesBefore>, false},
        {"option, named", kMakes<Option, const char*, char, const char*, UsageJoin, DisableYields>, true},
        {"option, bare join and flag", kMakes<Option, const char*, char, const char*, const char*, bool>, false},
        {"service, named", kMakes<Service, const wchar_t*, ServiceAsk, MicroService, Ms, OnAfterAssignment>, true},
        {"service, bare number and flag", kMakes<Service, const wchar_t*, ServiceAsk, int, Ms, bool>, false},
        {"service, the flag left out", kMakes<Service, const wchar_t*, ServiceAsk, MicroService, Ms>, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.wanted, c.makes) << c.row;
}
