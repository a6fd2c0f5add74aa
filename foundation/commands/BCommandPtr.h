#pragma once

#include <boost/shared_ptr.hpp>

namespace qxhelper
{

class BCommand;

// The one pointer type that shares a command: parsed and received commands,
// the IPC header's sub-command, answers handed to callbacks. It is Boost's,
// as the account session and the partner list pass commands through Boost
// function and signal interfaces.
using BCommandPtr = boost::shared_ptr<BCommand>;
using BCommandConstPtr = boost::shared_ptr<const BCommand>;

} // namespace qxhelper
