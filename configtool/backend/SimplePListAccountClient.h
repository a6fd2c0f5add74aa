#pragma once

#include "configtool/backend/PartnerListSessionClient.h"

namespace qxmodellocator
{

// The session client of a short-lived account (the console login's): it
// keeps a partner list exactly while a session runs, without storage,
// statistics or buddy keys, and keeps nothing over a suspension.
class SimplePListAccountClient : public PartnerListSessionClient
{
public:
    SimplePListAccountClient(bool deviceManagement, PartnerListLinks links);
    ~SimplePListAccountClient() override;

    void OnSessionStarted(const std::shared_ptr<qxguibackend::Account::IAccountSession>& session,
                          const qxhelper::BCommandConstPtr& command) override;
    void OnSessionEnded(bool suspended) override;

private:
    const bool m_deviceManagement;
};

} // namespace qxmodellocator
