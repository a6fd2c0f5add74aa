#pragma once

#include <string>
#include <vector>

#include "certtool/RecordLine.h"

namespace qxcertificate
{
namespace Detail
{

// What the record of a store made before the record begins with: the CA,
// and each certificate that the CA issued for a place of the store (the
// broker's, the client's). A file at a place is taken for that place only
// when the CA signed it, it pairs with the key at the place and it carries
// the place's names (O = the CA's organisation, CN = the place's name) and
// no other purpose than the place's; it is recorded with that purpose.
// Anything else may be a file that only happens to lie there (a user's own
// client certificate, say) and would be re-issued with the place's purpose.
class RecordStart
{
public:
    struct Place
    {
        std::string name;    // "Mqtt-Broker": the files name.crt and name.key
        std::string purpose; // "serverAuth"
    };

    // The entries, on the road "earlier"; none when the store holds no CA
    // with its key. taken names the files recorded ("QuorixAuthority.crt,
    // CmiClient.crt"), leftOut those left out with why ("Mqtt-Broker.crt,
    // as its common name is "dev42", not Mqtt-Broker").
    static std::vector<RecordEntry> Collect(const std::string& folder, const std::string& caName,
                                            const std::string& organisation, const std::vector<Place>& places,
                                            std::string& taken, std::string& leftOut);
};

} // namespace Detail
} // namespace qxcertificate
