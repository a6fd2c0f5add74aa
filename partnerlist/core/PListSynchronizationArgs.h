#pragma once

namespace qxpartnerlist
{

// Argument of the synchronization signal, which nothing raises here.
struct PListSynchronizationArgs
{
};

} // namespace qxpartnerlist
