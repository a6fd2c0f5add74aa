/*
 * Builds the four control commands that this process sends to the device service for
 * secure-network traffic; each function fills a fresh command and returns it by value, keeps no
 * state and leaves the sending to its caller.
 */
#include "ipc/securenetwork/SecureNetworkWire.h"

namespace qxinterprocessbase
{
namespace securenetworkwire
{

qxhelper::BCommand MakeSend(std::uint32_t destination, std::uint32_t callbackId, const qxhelper::BCommand& command)
{
    qxhelper::BCommand send(TypeSend, ControlClass, nullptr);
    send.AddParamValue(ParamSendDestination, destination);
    send.AddParamValue(ParamSendCallbackId, callbackId);
    // The whole command travels as one byte-array parameter, so its own parameter ids cannot
    // collide with the ids 1 to 3 used here.
    send.AddParamByteArray(ParamSendCommand, command.Serialize());
    return send;
}

qxhelper::BCommand MakeRegistration(const boost::uuids::uuid& registrationId, std::uint8_t commandClass)
{
    qxhelper::BCommand registration(TypeRegister, ControlClass, nullptr);
    registration.AddParamUUID(ParamRegistrationId, registrationId);
    registration.AddParamValue(ParamRegisteredClass, static_cast<std::uint32_t>(commandClass));
    return registration;
}

qxhelper::BCommand MakeUnregistration(const boost::uuids::uuid& registrationId)
{
    qxhelper::BCommand unregistration(TypeUnregister, ControlClass, nullptr);
    unregistration.AddParamUUID(ParamRegistrationId, registrationId);
    return unregistration;
}

qxhelper::BCommand MakeAnswer(std::uint32_t answerId, std::int32_t result, const qxhelper::ByteArrayTuple& bytes)
{
    qxhelper::BCommand answer(TypeAnswer, ControlClass, nullptr);
    answer.AddParamValue(ParamAnswerId, answerId);
    // The signed result travels as its 32-bit unsigned pattern: 6 stays 6, -1 becomes 4294967295.
    answer.AddParamValue(ParamAnswerResult, static_cast<std::uint32_t>(result));
    answer.AddParamByteArray(ParamAnswerBytes, bytes);
    return answer;
}

} // namespace securenetworkwire
} // namespace qxinterprocessbase
