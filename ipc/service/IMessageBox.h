#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace qxshared
{

// A message box as the program's components build it: contents, buttons, a
// timer, then a show. What a box looks like (and whether it shows anything at
// all) is the implementation's; the handler only keeps the open ones so that
// they can be closed by id or all at once.
class IMessageBox
{
public:
    // A button by position, first to fourth. Show operations answer a button
    // as an int, -1 for none.
    enum MessageBoxButton : std::int32_t
    {
        Button1 = 0,
        Button2 = 1,
        Button3 = 2,
        Button4 = 3,
    };
    static constexpr std::int32_t NoButton = -1;
    // Who asked for the box; written by its creator.
    static constexpr std::int32_t SourceNone = 0;
    static constexpr std::int32_t SourceIpc = 1;

    using ResultCallback = std::function<void(MessageBoxButton button, bool checked)>;
    using ButtonAction = std::function<void()>;

    virtual ~IMessageBox() = default;

    virtual void SetCaption(const std::wstring& caption) = 0;
    virtual void SetCaption(std::int32_t textId) = 0;
    virtual void SetText(const std::wstring& text) = 0;
    virtual void SetText(std::int32_t textId) = 0;
    virtual void SetTextParameters(const std::vector<std::wstring>& parameters) = 0;
    virtual void AddTextParameter(const std::wstring& parameter) = 0;
    // The reserved operations take what the device service passes along for
    // other front ends; no implementation here acts on them.
    virtual void SetReservedNumber1(std::int32_t value) = 0;
    virtual void SetReservedNumber2(std::int32_t value) = 0;
    virtual void SetReservedBytes(const std::string& bytes) = 0;
    virtual void SetButton(std::int32_t position, const std::wstring& label, const ButtonAction& action,
                           std::int32_t kind) = 0;
    virtual void SetButton1(const std::wstring& label, const ButtonAction& action, std::int32_t kind) = 0;
    virtual void SetButton1(std::int32_t textId, const ButtonAction& action, std::int32_t kind) = 0;
    virtual void SetButton2(const std::wstring& label, const ButtonAction& action, std::int32_t kind) = 0;
    virtual void SetButton2(std::int32_t textId, const ButtonAction& action, std::int32_t kind) = 0;
    virtual void SetButton3(const std::wstring& label, const ButtonAction& action, std::int32_t kind) = 0;
    virtual void SetButton3(std::int32_t textId, const ButtonAction& action, std::int32_t kind) = 0;
    virtual void SetButton4(const std::wstring& label, const ButtonAction& action, std::int32_t kind) = 0;
    virtual void SetButton4(std::int32_t textId, const ButtonAction& action, std::int32_t kind) = 0;
    virtual void SetReservedNumber3(std::int32_t value) = 0;
    // -1: no close button.
    virtual void SetCloseButton(std::int32_t button) = 0;
    virtual void SetDontShowAgainKey(const std::wstring& key) = 0;
    virtual void SetCheckBox(const std::wstring& text, bool checked) = 0;
    virtual void ReservedOperation1() = 0;
    // The timer of the setting "MsgBoxDefaultTimeout".
    virtual void SetDefaultTimer(std::int32_t button) = 0;
    virtual void setExplicitTimer(std::uint32_t seconds, std::int32_t button) = 0;
    virtual void BlockRemoteInput() = 0;
    virtual void SetReservedNumber4(std::int32_t value) = 0;
    virtual void Show() = 0;
    virtual void Show(const ResultCallback& callback) = 0;
    virtual std::int32_t ShowModal() = 0;
    virtual std::int32_t ShowModal(const ResultCallback& callback) = 0;
    virtual void CloseNow() = 0;
    virtual bool IsOpen() = 0;
    virtual void SetId(std::int32_t id) = 0;
    virtual bool GetAutoRelease() const = 0;
    virtual std::wstring GetText() = 0;
    virtual void SetExtraText(const std::wstring& text) = 0;
    virtual bool GetExtraFlag() = 0;
    virtual void SetExtraFlag(bool flag) = 0;
    virtual void ReservedOperation2() = 0;

    std::int32_t GetId() const { return m_id; }

    // Set by the creator; there is no operation for it.
    std::int32_t m_source = SourceNone;

protected:
    std::int32_t m_id = 0;
    const bool m_autoRelease = true;
};

} // namespace qxshared
