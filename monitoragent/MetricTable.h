#pragma once

#include "monitoragent/cmi/qxcmi.h"

#include <cstddef>
#include <stdexcept>

// What a monitor that defines its metrics itself says of each one: its key
// (in the sensors file and as the cloud's "matchingId"), the value type and
// annotation the cloud is told, and how many decimals a measured figure keeps.
struct MetricRow
{
    const char* key;
    QXCMI_ValueTypeTag type;
    const char* annotation;
    int decimals;
};

// A monitor's metrics, in the order the sensor lists them, written once.
// The code that measures finds a row by its key: where the index is a
// constant, a key that is not in the table does not compile.
class MetricTable
{
public:
    template <size_t N>
    constexpr MetricTable(const MetricRow (&rows)[N]) : m_rows(rows), m_size(N)
    {
    }

    constexpr size_t Size() const { return m_size; }
    constexpr const MetricRow& operator[](size_t index) const { return m_rows[index]; }
    constexpr const MetricRow* begin() const { return m_rows; }
    constexpr const MetricRow* end() const { return m_rows + m_size; }

    constexpr size_t IndexOf(const char* key) const
    {
        for (size_t i = 0; i < m_size; ++i)
            if (Same(m_rows[i].key, key))
                return i;
        throw std::out_of_range("no metric with this key");
    }

private:
    static constexpr bool Same(const char* a, const char* b)
    {
        while (*a != '\0' && *a == *b)
        {
            ++a;
            ++b;
        }
        return *a == *b;
    }

    const MetricRow* m_rows;
    size_t m_size;
};
