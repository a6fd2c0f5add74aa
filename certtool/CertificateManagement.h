#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "certtool/ICertificateManagement.h"
#include "certtool/ICertificateProcessing.h"
#include "certtool/IssuedRecord.h"
#include "certtool/StoreLock.h"

namespace qxcertificate
{

class CertificateManagement : public ICertificateManagement
{
public:
    // The store is "certs/" in the program data folder.
    explicit CertificateManagement(std::shared_ptr<ICertificateProcessing> processing);
    // A store elsewhere (a test store, or a store given by the environment);
    // a missing trailing '/' is added.
    CertificateManagement(std::shared_ptr<ICertificateProcessing> processing,
                          std::string storeFolder);

    // The store folder of this device: the program data folder followed by
    // "certs/", unless the environment variable KEYSMITH_STORE_DIR names
    // another one.
    static std::string DefaultStoreFolder();

    // Refuses a store that someone but root and the invoking user could
    // change, locks it for this run (waiting a bounded time for another run)
    // and finishes or rolls back what an interrupted run left, telling each
    // repair on standard error. False, with the reason on standard error, when
    // the store is refused, busy or cannot be repaired; a missing or
    // read-only store is left for the task to report. onlyRepair is for a run
    // that reads no store file: a store this user may not look into is then
    // none of its business.
    bool OpenStore(bool onlyRepair = false);

    std::shared_ptr<ICertificate> LoadCA() override;
    std::shared_ptr<ICertificate> GetOrCreateCA(const ValidityWindow& window) override;
    std::shared_ptr<ICertificate> RenewCA(const std::shared_ptr<ICertificate>& existingCa,
                                          const ValidityWindow& window) override;
    std::shared_ptr<ICertificate> LoadCertificate(const std::string& name) override;
    std::shared_ptr<ICertificate> LoadCertificate(const std::string& certificatePath,
                                                  const std::string& keyPath) override;
    bool StoreCertificate(const std::shared_ptr<ICertificate>& certificate) override;
    std::pair<std::string, std::string>
    GetCertificatePaths(const std::shared_ptr<ICertificate>& certificate) override;
    const std::string& GetCaName() const override;
    void RemoveCertificate(const std::string& name) override;

    const std::string& GetStoreFolder() const override { return m_storeFolder; }

    std::shared_ptr<ICertificate> MakeRenewedCA(const std::shared_ptr<ICertificate>& existingCa,
                                                const ValidityWindow& window) override;
    bool StoreCA(const std::shared_ptr<ICertificate>& ca) override;
    using ICertificateManagement::RecordIssued;
    bool RecordIssued(const std::vector<std::shared_ptr<ICertificate>>& certificates, const std::string& road) override;
    Status FindIssued(const std::shared_ptr<ICertificate>& certificate, Detail::RecordEntry& entry) override;
    Status LatestIssuedEnd(Detail::RecordEntry& entry) override;

    // How long a run waits for another one on the store: the seconds that
    // KEYSMITH_LOCK_WAIT gives (0 to 3600, fractions allowed), 120 when it is
    // unset or empty. False with the reason in error for any other value.
    static bool ReadLockWait(std::chrono::milliseconds& wait, std::string& error);

private:
    // A CA that is recorded and written to the store, or none.
    void KeepOnlyIfStored(const std::string& road);
    // Mends the record and its index, and starts a record that holds
    // nothing; false after saying why it cannot be read or started.
    bool PrepareRecord();
    // A store made before the record starts one with its CA, broker and
    // client certificates (Detail::RecordStart).
    bool SeedRecord();

    std::shared_ptr<ICertificateProcessing> m_processing;
    std::shared_ptr<ICertificate> m_ca;
    std::string m_storeFolder;
    Detail::IssuedRecord m_record;
    std::unique_ptr<Detail::StoreLock> m_lock;
    bool m_caLookedAt = false;
};

} // namespace qxcertificate
