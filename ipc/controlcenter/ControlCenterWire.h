#pragma once

#include <cstdint>

#include "ipc/link/LinkWire.h"

// The control-center channel: every message is a Control_ControlCenter
// command to or from the device service whose parameter 1 holds the function
// number; the other parameters depend on the function. Also the records the
// channel carries inside its parameters.
namespace qxinterprocessbase
{
namespace ControlCenterWire
{

constexpr std::uint8_t TypeControlCenter = Control_ControlCenter;
constexpr std::uint8_t ControlClass = ControlCommandClass;
constexpr std::uint32_t ServiceDestination = RouterProcessType;

constexpr std::uint8_t ParamFunction = 1;

// The function numbers (parameter 1).
enum Function : std::uint32_t
{
    FnRegisterPacket = 1,
    FnAssignLocal = 2,
    FnSendToProvider = 3,
    FnSendToDevice = 4,
    FnSendResult = 5,
    FnPacket = 6,
    FnValuePair = 7,
    FnDeleteAllManagers = 8,
    FnSendToOnline = 9,
    FnAccountInfo = 10,
    FnCommandWithValues = 11,
    FnGetKey = 12,
    FnNumberForId = 13,
    FnUnregisterPacket = 14,
    FnSwappedValuePair = 15,
    FnRequestFlag = 16,
    FnFlagForByte = 17,
};

// Function 5, the send result, both ways.
constexpr std::uint8_t ParamResultCallbackNumber = 2;
constexpr std::uint8_t ParamResultErrorValue = 3;
constexpr std::uint8_t ParamResultErrorCategory = 4;
constexpr std::uint8_t ParamResultAnswer = 5;

// Function 3, a command to a provider.
constexpr std::uint8_t ParamProviderId = 2;
constexpr std::uint8_t ParamProviderCommand = 3;
constexpr std::uint8_t ParamProviderCallbackNumber = 4;
constexpr std::uint8_t ParamProviderAccountInfo = 5;

// Function 4, a command to a device.
constexpr std::uint8_t ParamDeviceDestination = 2;
constexpr std::uint8_t ParamDeviceCommand = 3;
constexpr std::uint8_t ParamDeviceCallbackNumber = 4;
constexpr std::uint8_t ParamDeviceOption = 5;
constexpr std::uint8_t ParamDeviceAccountInfo = 6;

// Function 9, a command to a destination online; answered by function 10
// too.
constexpr std::uint8_t ParamOnlineDestination = 2;
constexpr std::uint8_t ParamOnlineCommand = 3;
constexpr std::uint8_t ParamOnlineAccountInfo = 4;
constexpr std::uint8_t ParamOnlineCallbackNumber = 5;
constexpr std::uint8_t ParamOnlineAccountCallbackId = 6;

// Function 10, the account info for function 9.
constexpr std::uint8_t ParamAccountInfoRecord = 2;
constexpr std::uint8_t ParamAccountInfoCallbackId = 3;
constexpr std::uint8_t ParamAccountInfoFlag = 4;

// Function 11, a command with three numbers and an id.
constexpr std::uint8_t ParamValuesCommand = 2;
constexpr std::uint8_t ParamValuesFirst = 3;
constexpr std::uint8_t ParamValuesSecond = 4;
constexpr std::uint8_t ParamValuesThird = 5;
constexpr std::uint8_t ParamValuesId = 6;
constexpr std::uint8_t ParamValuesCallbackNumber = 7;

// Function 2, the local assignment, and its answer.
constexpr std::uint8_t ParamAssignFirst = 2;
constexpr std::uint8_t ParamAssignSecond = 3;
constexpr std::uint8_t ParamAssignGroupId = 4;
constexpr std::uint8_t ParamAssignPublicKey = 5;
constexpr std::uint8_t ParamAssignCallbackId = 6;
constexpr std::uint8_t ParamAssignResult = 7;

// Functions 7 and 15, a pair of numbers.
constexpr std::uint8_t ParamPairFirst = 2;
constexpr std::uint8_t ParamPairSecond = 3;

// Functions 8, 12, 13, 16 and 17: a request under a callback id, with the
// value asked about; the answers of 8 and 16 carry their flag in parameter
// 3, those of 12, 13 and 17 their key, number or flag in parameter 4.
constexpr std::uint8_t ParamCallbackId = 2;
constexpr std::uint8_t ParamRequestValue = 3;
constexpr std::uint8_t ParamAnswerFlag = 3;
constexpr std::uint8_t ParamAnswerValue = 4;

// Functions 1 and 14, a packet registration and its removal; function 6, a
// packet: its record, the number its acknowledgement answers under, and the
// registration's callback id.
constexpr std::uint8_t ParamPacketClass = 2;
constexpr std::uint8_t ParamPacketType = 3;
constexpr std::uint8_t ParamPacketCallbackId = 4;
constexpr std::uint8_t ParamPacketRecord = 2;
constexpr std::uint8_t ParamPacketAckNumber = 3;

// A packet that no handler took.
constexpr std::int32_t AckResultNotHandled = 6;

// The managed-device packets the channel decrypts itself (class 14 type 31):
// the AES-encrypted command in parameter 1, its key wrapped for this device
// in parameter 5.
constexpr std::uint8_t ManagedDeviceClass = qxhelper::CommandWire::ManagedDeviceClass;
constexpr std::uint8_t ManagedDeviceType = 31;
constexpr std::uint8_t ParamManagedDeviceCipherText = 1;
constexpr std::uint8_t ParamManagedDeviceWrappedKey = 5;

// The record of a packet.
constexpr std::uint8_t ParamRecordNumber1 = 1; // carried as it comes; no meaning to this program
constexpr std::uint8_t ParamRecordCommand = 2;
constexpr std::uint8_t ParamRecordSender = 3;
constexpr std::uint8_t ParamRecordSecondCommand = 4;
constexpr std::uint8_t ParamRecordExtraId = 5;
constexpr std::uint8_t ParamRecordNumber6 = 6; // carried as it comes; no meaning to this program
constexpr std::uint8_t ParamRecordAccountId = 7;
constexpr std::uint8_t ParamRecordSessionId = 8;
constexpr std::uint8_t ParamRecordNumber9 = 9;   // carried as it comes; no meaning to this program
constexpr std::uint8_t ParamRecordNumber10 = 10; // carried as it comes; no meaning to this program
constexpr std::uint8_t ParamRecordNumber11 = 11; // carried as it comes; no meaning to this program

// The account info record (class 17, type 1).
constexpr std::uint8_t AccountInfoClass = 17;
constexpr std::uint8_t AccountInfoType = 1;
constexpr std::uint8_t ParamInfoAccountId = 1;
constexpr std::uint8_t ParamInfoSessionId = 2;
constexpr std::uint8_t ParamInfoContextId = 3;
constexpr std::uint8_t ParamInfoSessionData = 4;
constexpr std::uint8_t ParamInfoSignatureKey = 5;
constexpr std::uint8_t ParamInfoNumber6 = 6; // sent as 0; no meaning to this program
constexpr std::uint8_t ParamInfoMacKey = 7;
constexpr std::uint8_t ParamInfoTokenSignature = 8;
constexpr std::uint8_t ParamInfoTokenData = 9;

} // namespace ControlCenterWire
} // namespace qxinterprocessbase
