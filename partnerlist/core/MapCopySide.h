#pragma once

namespace qxpartnerlist
{
namespace Detail
{

// Which copy of an element a map files it under. Every element keeps a
// backend copy and a GUI copy of its data; the backend maps and the GUI maps
// are built from the same key records and differ only in the copy they read.
struct BackendCopy
{
    template <typename Element>
    static const auto& Of(const Element& element)
    {
        return element.GetBackendData();
    }
};

struct GuiCopy
{
    template <typename Element>
    static const auto& Of(const Element& element)
    {
        return element.GetGuiData();
    }
};

} // namespace Detail
} // namespace qxpartnerlist
