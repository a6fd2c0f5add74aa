#pragma once

#include "partnerlist/core/PListConnectionData.h"

namespace qxpartnerlist
{

// A group's advanced properties (its connection data) changed.
class PListGroupAdvancedPropertiesSignalArgs
{
public:
    explicit PListGroupAdvancedPropertiesSignalArgs(const PListConnectionData& data) : m_data(data) {}
    const PListConnectionData& GetConnectionData() const { return m_data; }

private:
    PListConnectionData m_data;
};

} // namespace qxpartnerlist
