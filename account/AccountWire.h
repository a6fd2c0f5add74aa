#pragma once

#include <cstdint>

#include "foundation/commands/CommandWire.h"

// The account's commands to and from the master, carried by the device
// service (command class 3): the session, the login, the account's own
// commands and the registration of a new account, and the commands the
// master pushes.
namespace qxguibackend
{
namespace AccountWire
{

constexpr std::uint8_t AccountClass = qxhelper::CommandWire::AccountClass;
// The device service carries them all.
constexpr std::uint32_t DeviceServiceMask = qxhelper::CommandWire::RouterProcessType;
// Parameter 249 of a session command, and of a login or registration.
constexpr std::uint32_t SessionParam249 = 2; // the servers read it; no meaning to this program
constexpr std::uint32_t LoginParam249 = 3;   // the servers read it; no meaning to this program

// Every command of a session proves it: the account, the session and its
// secret.
constexpr std::uint8_t ParamAccountId = 6;
constexpr std::uint8_t ParamSessionId = 22;
constexpr std::uint8_t ParamSessionSecret = 93;

// Parameters several commands share.
constexpr std::uint8_t ParamResultCode = 3;
constexpr std::uint8_t ParamResultText = 11;
constexpr std::uint8_t ParamDeviceId = 16;
constexpr std::uint8_t ParamLanguage = 54;
constexpr std::uint8_t ParamKeyBlob = 90;
constexpr std::uint8_t ParamSalt = 97;
constexpr std::uint8_t ParamVerifier = 99;
constexpr std::uint8_t ParamTokenId = 100;

// Types the master pushes.
constexpr std::uint8_t TypeProfileUpdate = 16;
constexpr std::uint8_t TypeMessageToClient = 31;
constexpr std::uint8_t TypeInvitation = 72;
constexpr std::uint8_t TypeSessionIdNotFound = 82;
constexpr std::uint8_t TypeCompanyUpdate = 90;
constexpr std::uint8_t TypeRemoteLogout = 99;
constexpr std::uint8_t TypeRelogin = 106;

// The login (type 4) and its steps (parameter 201) in the requests and the
// answers.
namespace Login
{
using AccountWire::ParamAccountId;
using AccountWire::ParamDeviceId;
using AccountWire::ParamKeyBlob;
using AccountWire::ParamLanguage;
using AccountWire::ParamResultText;
using AccountWire::ParamSalt;
using AccountWire::ParamSessionId;
using AccountWire::ParamSessionSecret;
using AccountWire::ParamTokenId;

constexpr std::uint8_t LoginCommandType = 4;
constexpr std::uint8_t StepStart = 1;
constexpr std::uint8_t StepProof = 2;
constexpr std::uint8_t AnswerFinished = 4;
constexpr std::uint8_t AnswerTfaRequired = 5;
constexpr std::uint8_t StepTfaCode = 6;

constexpr std::uint8_t ParamLoginName = 4;
constexpr std::uint8_t ParamOnlineState = 39;
constexpr std::uint8_t ParamCapabilities1 = 40;
constexpr std::uint8_t ParamAlwaysOne = 47;
constexpr std::uint8_t ParamCapabilities2 = 113;
constexpr std::uint8_t ParamSsoData = 121;
constexpr std::uint8_t ParamPublicValue = 200;
constexpr std::uint8_t ParamStep = 201;
constexpr std::uint8_t ParamClientFlag = 206;
constexpr std::uint8_t ParamClientValue = 208;
constexpr std::uint8_t ParamTfaCode = 212;
constexpr std::uint8_t ParamVariant = 228;
} // namespace Login

// The account's own commands: logout, password change, token deletion, the
// password salt, and what their answers carry.
namespace AccountCommands
{
using AccountWire::ParamAccountId;
using AccountWire::ParamDeviceId;
using AccountWire::ParamKeyBlob;
using AccountWire::ParamResultCode;
using AccountWire::ParamResultText;
using AccountWire::ParamSalt;
using AccountWire::ParamTokenId;
using AccountWire::ParamVerifier;

constexpr std::uint8_t TypeLogout = 5;
constexpr std::uint8_t TypePasswordChange = 17;
constexpr std::uint8_t TypeDeleteToken = 98;
constexpr std::uint8_t TypePasswordSalt = 100;

constexpr std::uint8_t ParamCompanyName = 83;
constexpr std::uint8_t ParamCompanyRights = 84;
constexpr std::uint8_t ParamCompanyId = 95;
constexpr std::uint8_t ParamTokenText = 101;
constexpr std::uint8_t ParamKeepSecret = 200;
constexpr std::uint8_t ParamPasswordChangeFlag = 202;
constexpr std::uint8_t ParamCurrentVerifier = 203;
} // namespace AccountCommands

// A login token (type 97) and the id its answer carries.
namespace LoginToken
{
using AccountWire::ParamTokenId;

constexpr std::uint8_t TypeCreateToken = 97;
constexpr std::uint8_t ParamSalt = 97;
constexpr std::uint8_t ParamVerifier = 99;
constexpr std::uint8_t ParamTokenSecret = 101;
constexpr std::uint8_t ParamWrappedKey = 90;
// A lifetime in parameter 203, announced by a 1 in parameter 202.
constexpr std::uint8_t ParamHasLifetime = 202;
constexpr std::uint8_t ParamLifetime = 203;
constexpr std::uint8_t ParamMarked = 205;
} // namespace LoginToken

// The profile: its change (type 16, also pushed by the master) and what the
// login's answer tells of it.
namespace Profile
{
constexpr std::uint8_t TypeChangeProfile = 16;
constexpr std::uint8_t ParamLoginName = Login::ParamLoginName;
constexpr std::uint8_t ParamEmail = 23;
constexpr std::uint8_t ParamDisplayName = 33;
constexpr std::uint8_t ParamOptionWord = 38;
constexpr std::uint8_t ParamValue114 = 114; // kept and sent back as it comes; no meaning to this program
constexpr std::uint8_t ParamFlavour28 = 201;
constexpr std::uint8_t ParamAccountFlags = 202;
} // namespace Profile

// Single sign-on, through the secure network to its server (destination
// 25): whether it is active for an e-mail address (class 66, types 1 and 2),
// the server's notification (class 61) and its reply, and the login token
// kept on the server (types 35 to 38) and encrypted as a record of its own.
namespace Sso
{
constexpr std::uint32_t Destination = 25;
constexpr std::uint8_t SsoClass = 66;
constexpr std::uint8_t TypeQuery = 1;
constexpr std::uint8_t TypeQueryAnswer = 2;
constexpr std::uint8_t ParamQueryEmail = 1;
constexpr std::uint8_t ParamAnswerErrorCode = 1;
constexpr std::uint8_t ParamAnswerActive = 2;
constexpr std::uint8_t ParamAnswerBaseUrl = 3;
constexpr std::uint8_t ParamAnswerLoginData = 4;

constexpr std::uint8_t NotificationClass = 61;
constexpr std::uint8_t TypeNotification = 1;
constexpr std::uint8_t TypeNotificationReply = 2;
constexpr std::uint8_t ParamNotificationResult = 1;
constexpr std::uint8_t ParamVerificationToken = 2;
constexpr std::uint8_t ParamCorrelationId = 3;
constexpr std::uint8_t ParamKeyText = 4;
constexpr std::uint8_t ParamReplyValue = 1;

constexpr std::uint8_t TypeGetToken = 35;
constexpr std::uint8_t TypeGetTokenAnswer = 36;
constexpr std::uint8_t TypeStoreToken = 37;
constexpr std::uint8_t TypeStoreTokenAnswer = 38;
constexpr std::uint8_t ParamTokenVerification = 1;
constexpr std::uint8_t ParamTokenId = 2;
constexpr std::uint8_t ParamToken = 3;
constexpr std::uint8_t ParamTokenErrorCode = 1;

constexpr std::uint8_t TokenRecordClass = SsoClass;
constexpr std::uint8_t TokenRecordType = 204;
constexpr std::uint8_t ParamRecordToken = 1;
} // namespace Sso

// The account's key/value store on the servers (class 31), through the
// secure network to its provider (destination 24): every command proves the
// session with the login token and says whether the values are versioned;
// the rest depends on the command.
namespace Storage
{
constexpr std::uint32_t Destination = 24;
constexpr std::uint8_t StorageClass = 31;
constexpr std::uint8_t TypeStoreValue = 1;
constexpr std::uint8_t TypeLoadValue = 3;
constexpr std::uint8_t TypeListKeys = 5;
constexpr std::uint8_t TypeDeleteKey = 8;
constexpr std::uint8_t TypeListValues = 10;
constexpr std::uint8_t ParamTokenSignature = 1;
constexpr std::uint8_t ParamTokenData = 2;
constexpr std::uint8_t ParamVersioned = 3;
constexpr std::uint8_t ParamArea = 4;
constexpr std::uint8_t ParamKey = 5;
// A stored value, or the version of a deleted key.
constexpr std::uint8_t ParamValue = 6;
constexpr std::uint8_t ParamDeleteVersion = 6;
constexpr std::uint8_t ParamStoreVersion = 7;
// Of a list of values: where the last list ended.
constexpr std::uint8_t ParamListFrom = 5;
} // namespace Storage

// The web console's pages, as entries of a configured list: the page's key
// and its URL, UTF-8 each.
namespace WebConsole
{
constexpr std::uint8_t PageEntryClass = 52;
constexpr std::uint8_t PageEntryType = 1;
constexpr std::uint8_t ParamPageKey = 0;
constexpr std::uint8_t ParamPageUrl = 1;
} // namespace WebConsole

// The visibility of the device (type 33).
namespace Visibility
{
using AccountWire::ParamDeviceId;
using AccountWire::ParamResultCode;

constexpr std::uint8_t TypeVisibility = 33;
constexpr std::uint8_t ParamVisibility = 39;
} // namespace Visibility

// A new account (type 2) and its password (type 96).
namespace Registration
{
using AccountWire::ParamLanguage;
using AccountWire::ParamSalt;
using AccountWire::ParamVerifier;

constexpr std::uint8_t CreateAccountType = 2;
constexpr std::uint8_t SetPasswordType = 96;

constexpr std::uint8_t ParamNewAccountId = 6;
constexpr std::uint8_t ParamLanguageNote = 10;
constexpr std::uint8_t ParamEmail = 23;
constexpr std::uint8_t ParamPasswordAnswerText = 29;
constexpr std::uint8_t ParamUserName = 33;
constexpr std::uint8_t ParamFlag = 46;
constexpr std::uint8_t ParamCreatedFrom = 71;
constexpr std::uint8_t ParamFirstDataKey = 89;
constexpr std::uint8_t ParamKeyForPassword = 90;
constexpr std::uint8_t ParamPublicKey = 91;
constexpr std::uint8_t ParamKeyForMaster = 96;
constexpr std::uint8_t ParamCreateAnswerText = 98;
constexpr std::uint8_t ParamClientKind = 110;
constexpr std::uint8_t ParamVersion = 202;
constexpr std::uint8_t ParamSecondDataKey = 203;
constexpr std::uint8_t ParamFlavour28 = 204;
} // namespace Registration

// The answer to a request (matched by its request id): whether it is an
// error, the error's code and text.
namespace Response
{
constexpr std::uint8_t ParamRequestId = 1;
constexpr std::uint8_t ParamIsError = 2;
constexpr std::uint8_t ParamErrorCode = 3;
constexpr std::uint8_t ParamErrorText = 14;
// The types of the answers the device service sends for class-3 requests.
constexpr std::uint8_t AnswerTypes[] = {1, 20, 21, 22, 57, 85, 130, 133, 139, 157};
} // namespace Response

// The message to the client (type 31) and the invitation (type 72).
namespace Messages
{
constexpr std::uint8_t ParamMessageKind = 7;
constexpr std::uint8_t ParamMode = 30;
constexpr std::uint8_t ParamInvitationKind = 7;
constexpr std::uint8_t ParamInvitationValue = 3;
constexpr std::uint8_t ParamCarriedCommand = 34;
// Where the carried command receives the message's value.
constexpr std::uint8_t ParamCarriedValue = 4;
} // namespace Messages

} // namespace AccountWire
} // namespace qxguibackend
