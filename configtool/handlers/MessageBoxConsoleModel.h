#pragma once

#include <string>

namespace qxviewlayer
{

// What a console message box holds; the console view shows none of it.
class MessageBoxConsoleModel
{
public:
    virtual ~MessageBoxConsoleModel() = default;

    std::wstring caption;
    std::wstring text;
    std::wstring checkBoxText;
    std::wstring extraText;
    bool checkBoxState = false;
    bool extraFlag = false;
};

} // namespace qxviewlayer
