/*
 * Builds the first entries of an issuing record from the certificate and key files already lying
 * in a store folder. Collect reads the CA first, because without a CA that can sign there is
 * nothing to measure the other files against and the result is empty. Each place's certificate
 * then goes through PlaceRefusal, which returns the first reason against it as text. An empty
 * reason leads to an entry behind the CA's, any other to a note in leftOut, so one bad file does
 * not stop the rest.
 */
#include "certtool/RecordStart.h"

#include <openssl/x509v3.h>

#include "certtool/CertificateFields.h"
#include "certtool/FileNames.h"
#include "certtool/IssuedRecord.h"
#include "certtool/IssuerCheck.h"
#include "certtool/OpenSslCertificateProcessing.h"
#include "certtool/PemText.h"
#include "certtool/PrintableText.h"
#include "certtool/SafeFile.h"

namespace qxcertificate
{
namespace Detail
{
namespace
{

// A store file's text; empty when it is not there or cannot be read.
std::string ReadStoreFile(const std::string& path)
{
    std::string text;
    std::string error;
    // The system's error text is dropped here, so callers cannot tell a missing file from an
    // unreadable one.
    if (!PathExists(path) || !SafeFile::Read(path, text, error))
        return {};
    return text;
}

std::string EntryText(X509_NAME* name, int nid)
{
    // The search takes the first entry of that kind. The text is copied by its stored length, so a
    // NUL inside it stays and makes a later comparison fail instead of cutting the name short.
    const int index = X509_NAME_get_index_by_NID(name, nid, -1);
    const ASN1_STRING* data = index < 0 ? nullptr : X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, index));
    return data ? std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(data)),
                              static_cast<std::size_t>(ASN1_STRING_length(data)))
                : std::string();
}

// Why the certificate at a place is not that place's; empty when it is.
std::string PlaceRefusal(X509* certificate, EVP_PKEY* key, X509* ca, const std::string& organisation,
                         const RecordStart::Place& place)
{
    std::string reason = IssuerCheck::Refusal(certificate, ca);
    if (!reason.empty())
        return reason;
    if (!key)
        return "its key " + place.name + ".key cannot be read";
    if (!CertificateFields::KeyBelongsTo(certificate, key))
        return "it does not pair with the key " + place.name + ".key";
    X509_NAME* subject = X509_get_subject_name(certificate);
    const std::string commonName = EntryText(subject, NID_commonName);
    if (commonName != place.name)
        return "its common name is \"" + PrintableText(commonName) + "\", not " + place.name;
    const std::string given = EntryText(subject, NID_organizationName);
    // The two names were found one by one, so a count of exactly 2 proves that nothing else, such
    // as an OU, stands beside them. Their order is not checked.
    if (given != organisation || X509_NAME_entry_count(subject) != 2)
        return "its subject is \"" + PrintableText(NameText(subject)) + "\", not \"O = " + organisation +
               ", CN = " + place.name + "\"";
    RecordEntry described;
    IssuedRecord::Describe(certificate, "earlier", described);
    // A certificate that lists no purpose passes this loop; Collect then records it with the
    // place's purpose.
    for (const auto& purpose : described.purposes)
        if (purpose != place.purpose)
            return "its purpose " + PrintableText(purpose) + " is not the place's, " + place.purpose;
    return {};
}

} // namespace

std::vector<RecordEntry> RecordStart::Collect(const std::string& folder, const std::string& caName,
                                              const std::string& organisation, const std::vector<Place>& places,
                                              std::string& taken, std::string& leftOut)
{
    taken.clear();
    leftOut.clear();
    // The parts are joined as they stand, so folder must end with its own slash.
    const X509Ptr ca = CertificateFromPem(ReadStoreFile(folder + caName + ".crt"));
    const EvpPkeyPtr caKey = PrivateKeyFromPem(ReadStoreFile(folder + caName + ".key"));
    // The one element made here is the CA's slot, filled by the last test of the condition below.
    std::vector<RecordEntry> entries(1);
    // Without a CA that can sign, the record begins with the first one made.
    if (!OpenSslCertificateProcessing::IsCertificateAuthority(ca.get()) || !caKey ||
        !CertificateFields::KeyBelongsTo(ca.get(), caKey.get()) ||
        !IssuedRecord::Describe(ca.get(), "earlier", entries[0]))
        return {};
    taken = caName + ".crt";
    for (const auto& place : places)
    {
        const std::string path = folder + place.name + ".crt";
        // A place without a certificate is no fault and is not named in leftOut.
        if (!PathExists(path))
            continue;
        const X509Ptr certificate = CertificateFromPem(ReadStoreFile(path));
        const EvpPkeyPtr key = PrivateKeyFromPem(ReadStoreFile(folder + place.name + ".key"));
        const std::string reason = PlaceRefusal(certificate.get(), key.get(), ca.get(), organisation, place);
        RecordEntry entry;
        if (!reason.empty() || !IssuedRecord::Describe(certificate.get(), "earlier", entry))
        {
            leftOut += (leftOut.empty() ? "" : "; ") + place.name + ".crt, as " +
                       (reason.empty() ? std::string("it cannot be read") : reason);
            continue;
        }
        entry.purposes = {place.purpose};
        entries.push_back(entry);
        taken += ", " + place.name + ".crt";
    }
    return entries;
}

} // namespace Detail
} // namespace qxcertificate
