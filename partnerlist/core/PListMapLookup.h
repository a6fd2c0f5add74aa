#pragma once

#include <cstddef>
#include <iterator>

namespace qxpartnerlist
{
namespace Detail
{

// Every entry of `index` whose key equals `key`, through `element`, in a list
// allocated once at its final size: the matches are counted first.
template <typename Result, typename Index, typename Key, typename Element>
Result CollectMatches(const Index& index, const Key& key, Element element)
{
    const auto range = index.equal_range(key);
    Result result;
    result.reserve(static_cast<std::size_t>(std::distance(range.first, range.second)));
    for (auto it = range.first; it != range.second; ++it)
        result.push_back(element(*it));
    return result;
}

// Every entry of `index`, through `element`.
template <typename Result, typename Index, typename Element>
Result CollectAll(const Index& index, Element element)
{
    Result result;
    result.reserve(index.size());
    for (const auto& entry : index)
        result.push_back(element(entry));
    return result;
}

} // namespace Detail
} // namespace qxpartnerlist
