#pragma once

#include <cstdint>

#include "foundation/commands/CommandWire.h"

// The Control commands (class 1) of the link itself and of the IPC object on
// top of it, and the process types a destination mask is made of.
namespace qxinterprocessbase
{

using qxhelper::CommandWire::AllProcessTypesMask;
using qxhelper::CommandWire::MessageShowingProcessType;
using qxhelper::CommandWire::OwnProcessTypeOfTool;
using qxhelper::CommandWire::ProcessType4;
using qxhelper::CommandWire::RouterProcessType;

constexpr std::uint8_t ControlCommandClass = qxhelper::CommandWire::ControlClass;

// Control command types.
enum ControlCommandType : std::uint8_t
{
    Control_InitIPC = 1,
    Control_InitIPC_Response = 2,
    Control_ShowMessage = 4,
    Control_TerminateProcess = 12,
    Control_DisconnectIPC = 22,
    Control_IPCAuth = 45,
    // Taken without a word, where other unknown types are logged.
    Control_AcceptedWithoutEffect = 53,
    Control_IPC_Connected = 60,
    Control_NameCacheRequest = 62,
    Control_NameCachePush = 63,
    Control_WakeUp = 70,
    Control_ControlCenter = 71,
    Control_NetworkCommand = 80,
    Control_RouterTime = 107,
    Control_ConfigurationHub = 110,
    Control_MicroServiceSwitch = 128,
    // Types this program neither sends nor reads; the link lets them in
    // before it is up, and 97 and 108 also out during the handshake.
    Control_Early83 = 83,   // no meaning to this program beyond that
    Control_Early96 = 96,   // no meaning to this program beyond that
    Control_Early97 = 97,   // no meaning to this program beyond that
    Control_Early103 = 103, // no meaning to this program beyond that
    Control_Early108 = 108, // no meaning to this program beyond that
};

// Why the link ended; the number and name go into Control_DisconnectIPC.
enum DisconnectReason : std::int32_t
{
    DisconnectReason_Invalid = 0,
    DisconnectReason_UserEnd = 1,
    DisconnectReason_Logoff = 2,
    DisconnectReason_SystemShutdown = 3,
    DisconnectReason_TerminatedByNetwork = 4,
    DisconnectReason_ConnectionClosed = 5,
    DisconnectReason_ReadFailed = 6,
    DisconnectReason_ExternalAPITooOld = 7,
    DisconnectReason_IncompatibleVersion = 8,
    DisconnectReason_ExternalAPITooNew = 9,
    DisconnectReason_Maintenance = 10,
    DisconnectReason_AuthentificationFailed = 11,
    DisconnectReason_OtherGUIProcessRunning = 12,
};

namespace LinkWire
{
// Control_IPCAuth, both ways.
constexpr std::uint8_t ParamAuthChallenge = 9;
constexpr std::uint8_t ParamAuthAnswer = 10;

// Control_InitIPC.
constexpr std::uint8_t ParamInitProcessId = 1;
constexpr std::uint8_t ParamInitProcessType = 2;
constexpr std::uint8_t ParamInitElevated = 3;
constexpr std::uint8_t ParamInitMajor = 9;
constexpr std::uint8_t ParamInitMinor = 10;
constexpr std::uint8_t ParamInitBuild = 11;
constexpr std::uint8_t ParamInitFlag13 = 13; // sent as 0; no meaning to this program
constexpr std::uint8_t ParamInitSessionId = 17;

// Control_InitIPC, added by the configuration tool.
constexpr std::uint8_t ParamInitVersionText = 4;
constexpr std::uint8_t ParamInitFlavour = 5;
constexpr std::uint8_t ParamInitLanguage = 6;
constexpr std::uint8_t ParamInitHideOnlineState = 7;
constexpr std::uint8_t ParamInitFeatures1 = 14;
constexpr std::uint8_t ParamInitFeatures2 = 15;

// Control_InitIPC_Response.
constexpr std::uint8_t ParamResponseProcessType = 1;
// The router's only: the processes it knows to be running, and whether it
// started this one.
constexpr std::uint8_t ParamResponseRunningMask = 3;
constexpr std::uint8_t ParamResponseProcessId = 4;
constexpr std::uint8_t ParamResponseElevated = 5;
// Sent with the value 2.
constexpr std::uint8_t ParamResponseKind = 6;
constexpr std::int32_t ResponseKindValue = 2;
constexpr std::uint8_t ParamResponseStartedByService = 7;
constexpr std::uint8_t ParamResponseMajor = 8;
constexpr std::uint8_t ParamResponseMinor = 9;
constexpr std::uint8_t ParamResponseBuild = 10;
constexpr std::uint8_t ParamResponseFlag13 = 13; // kept per process; no meaning to this program

// Control_DisconnectIPC.
constexpr std::uint8_t ParamDisconnectReason = 1;
constexpr std::uint8_t ParamDisconnectProcessType = 2;
// From the service, with an incompatible version: its version numbers.
constexpr std::uint8_t ParamDisconnectServiceMajor = 3;
constexpr std::uint8_t ParamDisconnectServiceMinor = 4;
constexpr std::uint8_t ParamDisconnectServiceBuild = 5;
constexpr std::uint8_t ParamDisconnectReasonName = 7;

// Control_ShowMessage.
constexpr std::uint8_t ParamMessageCaption = 2;
constexpr std::uint8_t ParamMessageText = 3;

// An answer that its waiting caller gets and the handlers get too.
constexpr std::uint8_t ParamAlsoDispatch = 240;

// The session-terminate command of the device service (class 2), and the
// commands of a session (classes 4 and 12).
constexpr std::uint8_t SessionClass = 2;
constexpr std::uint8_t SessionCommandsClass = 4;
// Routed like class 4, to the same session receiver.
constexpr std::uint8_t SecondSessionCommandsClass = 12;
constexpr std::uint8_t TypeSessionTerminate = 4;
constexpr std::uint8_t ParamTerminatedSessionFlag = 1;
constexpr std::uint8_t ParamTerminateStatus = 6;
constexpr std::uint8_t ParamTerminateReason = 7;
constexpr std::uint8_t ParamTerminateSessionId = 252;

// The wake-up command (class 13) the service relays as Control_WakeUp with
// its parameters 1 to 3.
constexpr std::uint8_t WakeUpClass = 13;
constexpr std::uint8_t TypeWakeUp = 5;

// Classes the link reads nothing of. The commands of the first go to the
// handlers registered for it alone; the second has a dispatcher to register
// with, but the link routes nothing there.
constexpr std::uint8_t HandlersOnlyClass = 6;
constexpr std::uint8_t UnroutedDispatcherClass = 56;

// The session commands (class 4) processed on strand B, beside the others:
// the link reads none of them.
constexpr std::uint8_t SessionTypesOnStrandB[] = {41, 42, 43, 44, 45, 50, 54, 73, 74, 84, 85, 86, 87};

// Control_MicroServiceSwitch: the service's number and 1 (on) or 0 (off).
constexpr std::uint8_t ParamMicroService = 1;
constexpr std::uint8_t ParamMicroServiceOn = 2;
} // namespace LinkWire

// Control_ConfigurationHub: the exchange with the device service's
// configuration handler; parameter 1 holds the action.
namespace ConfigurationHubWire
{
constexpr std::uint8_t ParamAction = 1;
constexpr std::uint8_t ParamProcessType = 2;
constexpr std::uint8_t ParamSessionId = 3;
// The action's own two parameters: the feature and the registration id of a
// registration (the other way round for its removal), the feature and its
// value records of a push, the decision records or the keys to clear and
// the session they belong to.
constexpr std::uint8_t ParamFirst = 4;
constexpr std::uint8_t ParamSecond = 5;

// A decision record (type 1, no class): its key, value and value type.
constexpr std::uint8_t TypeDecisionRecord = 1;
constexpr std::uint8_t ParamDecisionKey = 4;
constexpr std::uint8_t ParamDecisionValue = 5;
constexpr std::uint8_t ParamDecisionValueType = 6;

// A feature's value record: its value id and the value.
constexpr std::uint8_t ValueRecordClass = 37;
constexpr std::uint8_t ValueRecordType = 6;
constexpr std::uint8_t ParamValueId = 1;
constexpr std::uint8_t ParamValue = 2;
} // namespace ConfigurationHubWire

} // namespace qxinterprocessbase

namespace qxconfiguration
{
// Actions of Control 110, the exchange with the device service's
// configuration handler (parameter 1).
enum ConfigurationAction : std::uint32_t
{
    ConfigurationAction_SetDecisionData = 1,
    ConfigurationAction_ClearDecisionData = 2,
    ConfigurationAction_RegisterFeature = 4,
    ConfigurationAction_UnregisterFeature = 6,
    ConfigurationAction_FeatureValues = 7,
};

// Decision-data keys this program sets itself.
constexpr std::uint32_t DecisionDataKey_AccountID = 16;
constexpr std::uint32_t DecisionDataKey_CompanyID = 17;

// The type of a decision-data value (parameter 6 of its record).
enum DecisionDataValueType : std::int32_t
{
    DecisionDataValueType_UnsignedInteger = 1,
    DecisionDataValueType_Utf8String = 2,
};
} // namespace qxconfiguration
