#pragma once

#include <string>
#include <vector>

namespace qxcertificate
{
namespace Detail
{

// The certificate store holds the CA's key and the certificates that the
// broker and the agent trust: a run takes it only when nobody but root and
// the invoking user could have changed it (qxfiles::TrustedPath), the folder
// and every entry in it, a link by what it leads to. Otherwise a local user
// who may write there could put a CA of their own in the CA's place and have
// root sign with it.
class StoreFolder
{
public:
    enum class State
    {
        Trusted,
        Missing,    // no folder at the path: nothing to protect
        Closed,     // the invoking user may not look into it
        Refused,    // someone else could change it; the reason is told
        Unreadable, // its entries cannot be listed; the reason is told
    };

    // Examines the folder by the rule.
    static State CheckFolder(const std::string& folder, std::string& reason);

    // Examines every entry of a trusted folder; leftovers gets the names of
    // what interrupted runs left (PairedFiles::IsLeftover).
    static State CheckEntries(const std::string& folder, std::vector<std::string>& leftovers, std::string& reason);
};

} // namespace Detail
} // namespace qxcertificate
