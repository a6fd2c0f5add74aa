#pragma once

#include <cstdint>
#include <string>

#include <boost/shared_ptr.hpp>

#include "foundation/commands/BCommand.h"
#include "partnerlist/commands/SessionChangeCommand.h"
#include "partnerlist/core/PListConnectionData.h"
#include "partnerlist/core/PListDependency.h"

namespace qxpartnerlist
{
namespace Detail
{

// Changes the connection settings of a computer (kind 1), a contact (kind 2)
// or a group (kind 3, its advanced properties): computers and contacts as
// type 25 {18 = id}, groups as type 70 {17 = id}, followed only by the values
// that differ from the current ones. The pair 68/69 always travels whole, as
// the server reads it as one 64-bit value. Any other kind ends in id 3 with
// nothing sent. Made with make_shared and started once; every Start ends in
// exactly one outcome.
class ChangePListConnectionDataCommand : public SessionChangeCommand<ChangePListConnectionDataCommand>
{
public:
    static constexpr std::int32_t KindComputer = 1;
    static constexpr std::int32_t KindContact = 2;
    static constexpr std::int32_t KindGroup = 3;

    // Throws std::invalid_argument without a dependency.
    ChangePListConnectionDataCommand(std::int32_t kind, std::uint32_t id, const PListConnectionData& newData,
                                     const PListConnectionData& currentData,
                                     const boost::shared_ptr<Dependency::PListDependency>& dependency,
                                     const boost::shared_ptr<Completion>& completion);

    // Start (builds and sends the command on the backend dispatcher) and the
    // sender's continuations OnAnswer, OnError and OnTimeout come from
    // SessionChangeCommand.

private:
    friend class SessionChangeCommand<ChangePListConnectionDataCommand>;

    void Send();
    void AddChangedValues(qxhelper::BCommand& command) const;

    const std::int32_t m_kind;
    const std::uint32_t m_id;
    const PListConnectionData m_newData;
    const PListConnectionData m_currentData;
};

} // namespace Detail
} // namespace qxpartnerlist
