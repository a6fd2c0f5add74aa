#pragma once

#include <cstdint>

#include <boost/uuid/uuid.hpp>

#include "foundation/commands/BCommand.h"
#include "foundation/text/ByteArrayTuple.h"
#include "ipc/link/LinkWire.h"

// The Control commands (class 1) that carry secure-network traffic between
// this process and the device service.
namespace qxinterprocessbase
{
namespace securenetworkwire
{

constexpr std::uint8_t ControlClass = ControlCommandClass;
constexpr std::uint8_t TypeSend = 75;
constexpr std::uint8_t TypeAcknowledge = 76;
constexpr std::uint8_t TypeRegister = 78;
constexpr std::uint8_t TypeUnregister = 79;
constexpr std::uint8_t TypeForwarded = Control_NetworkCommand;
constexpr std::uint8_t TypeAnswer = 81;

// The device service is the only destination of these commands.
constexpr std::uint32_t ServiceDestination = RouterProcessType;

// Result of a forwarded command that no handler took.
constexpr std::int32_t ResultNotHandled = 6;

// 75, the send.
constexpr std::uint8_t ParamSendCommand = 1;
constexpr std::uint8_t ParamSendDestination = 2;
constexpr std::uint8_t ParamSendCallbackId = 3;
// 76, its acknowledgement: the answer (may be absent or empty), the send's
// callback id, and the error as value and category name.
constexpr std::uint8_t ParamAckAnswer = 1;
constexpr std::uint8_t ParamAckCallbackId = 2;
constexpr std::uint8_t ParamAckErrorValue = 3;
constexpr std::uint8_t ParamAckErrorCategory = 4;
// 78 and 79, a registration for a command class and its removal; 80 names
// the registration too.
constexpr std::uint8_t ParamRegistrationId = 1;
constexpr std::uint8_t ParamRegisteredClass = 2;
// 80, a forwarded command: its envelope, which carries the three routing
// values, the command and the id its answer (81) goes back under.
constexpr std::uint8_t ParamForwardedEnvelope = 2;
constexpr std::uint8_t ParamEnvelopeFirstRouting = 1;
constexpr std::uint8_t ParamEnvelopeSecondRouting = 2;
constexpr std::uint8_t ParamEnvelopeCommand = 3;
constexpr std::uint8_t ParamEnvelopeThirdRouting = 4;
constexpr std::uint8_t ParamEnvelopeAnswerId = 5;
// 81, the answer.
constexpr std::uint8_t ParamAnswerId = 1;
constexpr std::uint8_t ParamAnswerResult = 2;
constexpr std::uint8_t ParamAnswerBytes = 3;

// The provider requests of the buddy provider (command class 26), carried by
// the send: the account's login token (data and signature), the buddy and,
// to set one, its key; the acknowledgement's answer carries the provider's
// error and the key asked for.
constexpr std::uint8_t TypeSetBuddyEncryptionKey = 129;
constexpr std::uint8_t TypeSetBuddyEncryptionKeyAck = 130;
constexpr std::uint8_t TypeGetBuddyEncryptionKey = 131;
constexpr std::uint8_t TypeGetBuddyEncryptionKeyAck = 132;
constexpr std::uint8_t ParamProviderTokenData = 1;
constexpr std::uint8_t ParamProviderTokenSignature = 2;
constexpr std::uint8_t ParamProviderBuddyId = 3;
constexpr std::uint8_t ParamProviderKey = 4;
constexpr std::uint8_t ParamProviderError = 1;
constexpr std::uint8_t ParamProviderAnswerKey = 2;

// 75: 1 = serialized command, 2 = destination, 3 = callback id.
qxhelper::BCommand MakeSend(std::uint32_t destination, std::uint32_t callbackId, const qxhelper::BCommand& command);
// 78: 1 = registration id, 2 = command class.
qxhelper::BCommand MakeRegistration(const boost::uuids::uuid& registrationId, std::uint8_t commandClass);
// 79: 1 = registration id.
qxhelper::BCommand MakeUnregistration(const boost::uuids::uuid& registrationId);
// 81: 1 = answer id, 2 = result, 3 = result bytes (present also when empty).
qxhelper::BCommand MakeAnswer(std::uint32_t answerId, std::int32_t result, const qxhelper::ByteArrayTuple& bytes);

} // namespace securenetworkwire
} // namespace qxinterprocessbase

// What a provider request's template takes: the provider it goes to, its
// command class, and the command types of its two requests.
namespace qxhelper
{
// Destinations of server-side services behind the device service.
enum MagicMarrockIDs : std::uint32_t
{
    MagicMarrockID_BuddyProvider = 18,
};

namespace Commands
{
enum BCommandClass : std::uint8_t
{
    BCommandClass_Provider = CommandWire::ProviderClass,
};
} // namespace Commands
} // namespace qxhelper

namespace qxprovidercommunication
{
// Command tags: the request's command type and the acknowledgement type the
// provider answers it with.
struct GetBuddyEncryptionKeyCommand
{
    static constexpr std::uint8_t RequestType = qxinterprocessbase::securenetworkwire::TypeGetBuddyEncryptionKey;
    static constexpr std::uint8_t AcknowledgeType = qxinterprocessbase::securenetworkwire::TypeGetBuddyEncryptionKeyAck;
};

struct SetBuddyEncryptionKeyCommand
{
    static constexpr std::uint8_t RequestType = qxinterprocessbase::securenetworkwire::TypeSetBuddyEncryptionKey;
    static constexpr std::uint8_t AcknowledgeType = qxinterprocessbase::securenetworkwire::TypeSetBuddyEncryptionKeyAck;
};
} // namespace qxprovidercommunication
