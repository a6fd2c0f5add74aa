#pragma once

#include <string>
#include <utility>

#include "partnerlist/core/PListConnectionData.h"
#include "partnerlist/core/PListIDs.h"

namespace qxpartnerlist
{

// What the front end gives to add a computer. Password and note are plain
// text here; the add-buddy command encrypts them for the group.
class PListCreateComputerParams
{
public:
    PListCreateComputerParams(PListGroupID groupId, PListMarrockID marrockId, std::wstring alias, std::wstring note,
                              std::wstring password, bool hadConnection, PListConnectionData connectionData)
        : m_groupId(groupId), m_marrockId(std::move(marrockId)), m_alias(std::move(alias)), m_note(std::move(note)),
          m_password(std::move(password)), m_hadConnection(hadConnection),
          m_connectionData(std::move(connectionData))
    {
    }

    PListGroupID GetGroupID() const { return m_groupId; }
    std::wstring GetNewGroupName() const { return m_newGroupName; }
    // Used when the group id is 0: the server makes that group too.
    void SetNewGroupName(std::wstring name) { m_newGroupName = std::move(name); }
    PListMarrockID GetMarrockID() const { return m_marrockId; }
    std::wstring GetAlias() const { return m_alias; }
    std::wstring GetNote() const { return m_note; }
    std::wstring GetPassword() const { return m_password; }
    bool GetHadConnection() const { return m_hadConnection; }
    PListConnectionData GetConnectionData() const { return m_connectionData; }

private:
    PListGroupID m_groupId;
    std::wstring m_newGroupName;
    PListMarrockID m_marrockId;
    std::wstring m_alias;
    std::wstring m_note;
    std::wstring m_password;
    bool m_hadConnection;
    PListConnectionData m_connectionData;
};

} // namespace qxpartnerlist
