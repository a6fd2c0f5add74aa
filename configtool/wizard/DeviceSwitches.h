#pragma once

#include <chrono>
#include <cstdint>
#include <vector>

#include "configtool/wizard/RowField.h"

namespace qxviewlayer
{
namespace ConfigurationWizard
{

// How the device service is asked to switch.
enum class ServiceAsk
{
    WriteSetting,       // a write of the switch's own setting
    SwitchMicroService, // the switch of a microservice's MQTT client, by its number
};

// The fields of a switch's row that a bare value would only name by its
// place: each is written with its name (DeviceSwitches.cpp).
// What stands between the group before and this one in the usage line: the
// shipped line has no blank after some of its bars.
using UsageJoin = RowField<struct UsageJoinField, const char*>;
// "disable" lets a switch later in the table decide instead.
using DisableYields = RowField<struct DisableYieldsField, bool>;
// The number in the switch command (SwitchMicroService only).
using MicroService = RowField<struct MicroServiceField, std::int32_t>;
// Switched on at the end of every assignment of the device.
using OnAfterAssignment = RowField<struct OnAfterAssignmentField, bool>;
// The ids of the outcomes' texts in the language files.
using SwitchedOn = RowField<struct SwitchedOnField, std::int32_t>;
using SwitchedOff = RowField<struct SwitchedOffField, std::int32_t>;
using AlreadyOn = RowField<struct AlreadyOnField, std::int32_t>;
using AlreadyOff = RowField<struct AlreadyOffField, std::int32_t>;
using FailedOn = RowField<struct FailedOnField, std::int32_t>;
using FailedOff = RowField<struct FailedOffField, std::int32_t>;
// Line ends written before and after an outcome's line.
using LinesBefore = RowField<struct LinesBeforeField, unsigned>;
using LinesAfter = RowField<struct LinesAfterField, unsigned>;

// One switch of the device that halyard turns on or off: its option, how the
// service is asked and the texts of its outcomes. Every switch does the same
// job: already so? ask the service, wait for its report of the setting, say
// the outcome.
struct DeviceSwitch
{
    struct Option
    {
        const char* name; // the long option, "monitor"
        char letter;      // the short one
        const char* help; // its line in the usage's option table
        UsageJoin usageJoin;
        DisableYields disableYields;
    };
    struct Service
    {
        const wchar_t* setting; // the boolean setting the service reports the state in
        ServiceAsk ask;
        MicroService microService;
        // How long the service has to report the setting back.
        std::chrono::milliseconds confirmTimeOut;
        OnAfterAssignment onAfterAssignment;
    };
    // The spacing of one kind of outcome, named by its kind where the row is
    // written: ChangedLines{LinesBefore{2}, LinesAfter{1}}.
    template <typename Outcome>
    struct LinesAround
    {
        constexpr explicit LinesAround(LinesBefore linesBefore, LinesAfter linesAfter)
            : before(linesBefore), after(linesAfter)
        {
        }

        LinesBefore before;
        LinesAfter after;
    };
    using ChangedLines = LinesAround<struct ChangedLinesKind>; // done or failed
    using AlreadyLines = LinesAround<struct AlreadyLinesKind>;
    struct Texts
    {
        SwitchedOn switchedOn;
        SwitchedOff switchedOff;
        AlreadyOn alreadyOn;
        AlreadyOff alreadyOff;
        FailedOn failedOn;
        FailedOff failedOff;
        ChangedLines changed;
        AlreadyLines already;
    };

    Option option;
    Service service;
    Texts texts;
};

// Every switch, in the order of the options' precedence: the parse walks
// them in this order, and the first one given decides unless it is disabled
// and yields.
const std::vector<DeviceSwitch>& DeviceSwitches();

} // namespace ConfigurationWizard
} // namespace qxviewlayer
