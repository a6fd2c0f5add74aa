#pragma once

#include <cstdint>

// The numbers of the local link that every layer meets: the parameter ids
// every command may carry, the command classes (parameter 254) and the
// process types that make up a destination mask.
// They live at the bottom so that the settings, which send over the link
// without knowing it, use the same names as the link itself.
namespace qxhelper
{

// Parameter ids every command may carry, whatever its class and type.
enum BCommandParamId : std::uint8_t
{
    BCmdParamTrackingHeader = 238,
    BCmdParamIpcLinkStamp = 243,
    BCmdParamIpcHeader = 247,
    BCmdParam249 = 249, // chosen by the sender (1, 2 or 3); no meaning to this program
    BCmdParamAnsweredRequestId = 250,
    BCmdParamDestinationMask = 253,
    BCmdParamCommandClass = 254,
    BCmdParamRequestId = 255,
};

namespace CommandWire
{

// Command classes.
constexpr std::uint8_t ControlClass = 1;
// The account's commands to and from the master, and the partner list's.
constexpr std::uint8_t AccountClass = 3;
// The managed devices' commands, inside the control-center channel too.
constexpr std::uint8_t ManagedDeviceClass = 14;
// The servers' providers: the buddy provider's requests and notification,
// and the login token a request proves its session with.
constexpr std::uint8_t ProviderClass = 26;
// The header that carries a command's tracking record (parameter 238).
constexpr std::uint8_t TrackingHeaderClass = 16;
constexpr std::uint8_t TrackingHeaderType = 8;
constexpr std::uint8_t ParamTrackingCurrent = 1;
constexpr std::uint8_t ParamTrackingParent = 2;
constexpr std::uint8_t ParamTrackingRoot = 3;

// The management information of a managed device, kept as a command: its
// id, then its values under parameters 2 to 10.
constexpr std::uint8_t ParamManagementId = 1;
constexpr std::uint8_t ParamFirstManagementValue = 2;
constexpr std::uint8_t ParamLastManagementValue = 10;

// Process types: one bit each; a destination is the OR of the types it is
// meant for. The router is the device service, which also keeps the
// settings files.
constexpr std::uint32_t RouterProcessType = 1;
// The process that shows the messages of Control_ShowMessage.
constexpr std::uint32_t MessageShowingProcessType = 2;
// The peer whose announcement makes the tool send all its user settings; the
// device switches (monitoring, microservices) are addressed to it.
constexpr std::uint32_t ProcessType4 = 4; // named like its hook, OnProcessType4Announced
// The process that writes the service's machine settings itself, where
// every other process sends them to the device service.
constexpr std::uint32_t MachineSettingsWriterProcessType = 8;
// The configuration tool.
constexpr std::uint32_t OwnProcessTypeOfTool = 0x100000;
// Every process type a Control_InitIPC is addressed to.
constexpr std::uint32_t AllProcessTypesMask = 0x1FCFFF;

} // namespace CommandWire
} // namespace qxhelper
