#pragma once

#include <cstdint>

#include <boost/uuid/uuid.hpp>

#include "foundation/commands/BCommand.h"
#include "foundation/text/ByteArrayTuple.h"

// The Control commands (class 1) that carry secure-network traffic between
// this process and the device service.
namespace qxinterprocessbase
{
namespace securenetworkwire
{

constexpr std::uint8_t ControlClass = 1;
constexpr std::uint8_t TypeSend = 75;
constexpr std::uint8_t TypeAcknowledge = 76;
constexpr std::uint8_t TypeRegister = 78;
constexpr std::uint8_t TypeUnregister = 79;
constexpr std::uint8_t TypeForwarded = 80;
constexpr std::uint8_t TypeAnswer = 81;

// The device service is the only destination of these commands.
constexpr std::uint32_t ServiceDestination = 1;

// Result of a forwarded command that no handler took.
constexpr std::int32_t ResultNotHandled = 6;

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
