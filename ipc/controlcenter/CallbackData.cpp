/*
 * Rebuilds a forwarded packet from its serialized record, an outer command whose parameters hold
 * numbers, an id and up to two nested commands. Deserialize clears the object, parses the outer
 * and nested commands into locals, and fills the fields only when all of them have parsed. The
 * acknowledgement is no part of the record, so the receiver of the packet has to attach it
 * afterwards.
 */
#include "ipc/controlcenter/CallbackData.h"

#include <boost/make_shared.hpp>

#include "foundation/commands/BCommand.h"
#include "foundation/logging/Log.h"
#include "foundation/text/CException.h"
#include "ipc/controlcenter/ControlCenterWire.h"

namespace qxclientbase
{
namespace DeviceManagement
{

namespace
{
namespace Wire = qxinterprocessbase::ControlCenterWire;

// A nested command: absent or empty gives no command; anything else must parse.
qxhelper::BCommandPtr ParseNested(const qxhelper::BCommand& outer, std::uint8_t id)
{
    const qxhelper::ByteArrayTuple bytes = outer.GetParam(id);
    if (std::get<0>(bytes) == 0)
        return qxhelper::BCommandPtr();
    auto nested = boost::make_shared<qxhelper::BCommand>();
    nested->Deserialize(bytes);
    return nested;
}

} // namespace

CallbackData::CallbackData(const qxhelper::ByteArrayTuple& bytes) { Deserialize(bytes); }

void CallbackData::Deserialize(const qxhelper::ByteArrayTuple& bytes)
{
    *this = CallbackData();
    qxhelper::BCommand record;
    qxhelper::BCommandPtr first;
    qxhelper::BCommandPtr second;
    try
    {
        // Empty bytes take the same path as damaged ones: the exception is caught below and
        // logged, and the object stays as the reset above left it.
        if (std::get<0>(bytes) == 0)
            throw qxstd::CException("empty record");
        record.Deserialize(bytes);
        first = ParseNested(record, Wire::ParamRecordCommand);
        second = ParseNested(record, Wire::ParamRecordSecondCommand);
    }
    catch (const qxstd::CException& e)
    {
        // Half a record would route a packet by the wrong command: all or nothing.
        qxhelper::LogException(L"ControlCenterImplementationInterface::CallbackData::Deserialize: invalid BCommand", e);
        return;
    }
    command = first;
    secondCommand = second;
    // Past this point the commands have parsed. A number that is absent or has the wrong size
    // reads as 0 and does not spoil the rest of the record.
    number1 = record.GetParamValue<std::uint32_t>(Wire::ParamRecordNumber1).second;
    senderMarrockId = record.GetParamValue<std::uint32_t>(Wire::ParamRecordSender).second;
    extraId = record.GetParamUUID(Wire::ParamRecordExtraId).second;
    number6 = record.GetParamValue<std::uint32_t>(Wire::ParamRecordNumber6).second;
    accountId = record.GetParamValue<std::uint32_t>(Wire::ParamRecordAccountId).second;
    sessionId = record.GetParamValue<std::uint32_t>(Wire::ParamRecordSessionId).second;
    number9 = record.GetParamValue<std::uint32_t>(Wire::ParamRecordNumber9).second;
    number10 = record.GetParamValue<std::uint32_t>(Wire::ParamRecordNumber10).second;
    number11 = record.GetParamValue<std::uint32_t>(Wire::ParamRecordNumber11).second;
}

} // namespace DeviceManagement
} // namespace qxclientbase
