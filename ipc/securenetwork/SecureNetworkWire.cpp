#include "ipc/securenetwork/SecureNetworkWire.h"

namespace qxinterprocessbase
{
namespace securenetworkwire
{

qxhelper::BCommand MakeSend(std::uint32_t destination, std::uint32_t callbackId, const qxhelper::BCommand& command)
{
    qxhelper::BCommand send(TypeSend, ControlClass, nullptr);
    send.AddParamValue(2, destination);
    send.AddParamValue(3, callbackId);
    send.AddParamByteArray(1, command.Serialize());
    return send;
}

qxhelper::BCommand MakeRegistration(const boost::uuids::uuid& registrationId, std::uint8_t commandClass)
{
    qxhelper::BCommand registration(TypeRegister, ControlClass, nullptr);
    registration.AddParamUUID(1, registrationId);
    registration.AddParamValue(2, static_cast<std::uint32_t>(commandClass));
    return registration;
}

qxhelper::BCommand MakeUnregistration(const boost::uuids::uuid& registrationId)
{
    qxhelper::BCommand unregistration(TypeUnregister, ControlClass, nullptr);
    unregistration.AddParamUUID(1, registrationId);
    return unregistration;
}

qxhelper::BCommand MakeAnswer(std::uint32_t answerId, std::int32_t result, const qxhelper::ByteArrayTuple& bytes)
{
    qxhelper::BCommand answer(TypeAnswer, ControlClass, nullptr);
    answer.AddParamValue(1, answerId);
    answer.AddParamValue(2, static_cast<std::uint32_t>(result));
    answer.AddParamByteArray(3, bytes);
    return answer;
}

} // namespace securenetworkwire
} // namespace qxinterprocessbase
