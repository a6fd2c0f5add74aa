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

// Sets whether a computer of the list has had a connection: type 25
// {18 = computer id, 50 = flag as one byte}. The computer entry applies the
// flag once this reports success. Made with make_shared and started once;
// every Start ends in exactly one outcome.
class ChangeHadConnectionCommand : public SessionChangeCommand<ChangeHadConnectionCommand>
{
public:
    // Throws std::invalid_argument without a dependency.
    ChangeHadConnectionCommand(const boost::shared_ptr<Dependency::PListDependency>& dependency,
                               const PListComputerData& computer, bool hadConnection,
                               const boost::shared_ptr<Completion>& completion);

    // Start (builds and sends the command on the backend dispatcher) and the
    // sender's continuations OnAnswer, OnError and OnTimeout come from
    // SessionChangeCommand.

private:
    friend class SessionChangeCommand<ChangeHadConnectionCommand>;

    void Send();

    const bool m_hadConnection;
    const PListComputerData m_computer;
};

} // namespace Detail
} // namespace qxpartnerlist
