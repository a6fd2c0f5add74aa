#pragma once

#include <cstdint>
#include <string>

#include <boost/shared_ptr.hpp>

#include "partnerlist/commands/SessionChangeCommand.h"
#include "partnerlist/core/PListComputerData.h"
#include "partnerlist/core/PListDependency.h"

namespace qxpartnerlist
{
namespace Detail
{

// Renames a computer of the list on the server: type 13 {18 = computer id,
// 9 = alias}. The computer entry applies the alias once this reports
// success. Made with make_shared and started once; every Start ends in
// exactly one outcome.
class ChangeAliasCommand : public SessionChangeCommand<ChangeAliasCommand>
{
public:
    // Throws std::invalid_argument without a dependency.
    ChangeAliasCommand(const boost::shared_ptr<Dependency::PListDependency>& dependency,
                       const PListComputerData& computer, const std::wstring& alias,
                       const boost::shared_ptr<Completion>& completion);

    // Start (builds and sends the command on the backend dispatcher) and the
    // sender's continuations OnAnswer, OnError and OnTimeout come from
    // SessionChangeCommand.

private:
    friend class SessionChangeCommand<ChangeAliasCommand>;

    void Send();

    const std::wstring m_alias;
    const PListComputerData m_computer;
};

} // namespace Detail
} // namespace qxpartnerlist
