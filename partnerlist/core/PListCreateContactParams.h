/*
 * Collects the input for adding a contact in one object that is filled by its constructor and
 * offers no setters. Nothing is checked or converted here, so choosing between account id and
 * identifier text is up to the code that reads it.
 */
#pragma once

#include <string>
#include <utility>

#include "partnerlist/core/PListConnectionData.h"
#include "partnerlist/core/PListIDs.h"

namespace qxpartnerlist
{

// What the front end gives to add a contact: the account by id, or by its
// identifier text when the id is 0.
class PListCreateContactParams
{
public:
    // New group name, alias and note are neighbouring wide strings, so their order is easily
    // confused without a compile error. The strings are taken by value and moved, which spares a
    // second copy when the caller passes temporaries.
    PListCreateContactParams(PListAccountID accountId, std::wstring accountIdentifier, PListGroupID groupId,
                             std::wstring newGroupName, std::wstring alias, std::wstring note,
                             PListConnectionData connectionData)
        : m_accountId(accountId), m_accountIdentifier(std::move(accountIdentifier)), m_groupId(groupId),
          m_newGroupName(std::move(newGroupName)), m_alias(std::move(alias)), m_note(std::move(note)),
          m_connectionData(std::move(connectionData))
    {
    }

    PListAccountID GetAccountID() const { return m_accountId; }
    std::wstring GetAccountIdentifier() const { return m_accountIdentifier; }
    PListGroupID GetGroupID() const { return m_groupId; }
    std::wstring GetNewGroupName() const { return m_newGroupName; }
    std::wstring GetAlias() const { return m_alias; }
    std::wstring GetNote() const { return m_note; }
    PListConnectionData GetConnectionData() const { return m_connectionData; }

private:
    PListAccountID m_accountId;
    std::wstring m_accountIdentifier;
    PListGroupID m_groupId;
    std::wstring m_newGroupName;
    std::wstring m_alias;
    std::wstring m_note;
    PListConnectionData m_connectionData;
};

} // namespace qxpartnerlist
