#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "foundation/locks/Mutex.h"
#include "ipc/service/IMessageBox.h"

namespace qxshared
{

// The process's open message boxes, so that a later request can close one
// by its source and id, or all of them. The list is kept under a mutex that
// guards nothing else: a box is always closed with the mutex released.
class CQXMessageBoxHandler
{
public:
    // A box that is never closed stays listed; a front end whose boxes never
    // close (the console) would otherwise grow the list for the whole run, so
    // past this many the oldest is closed and dropped.
    static constexpr std::size_t MaxListedBoxes = 64;

    CQXMessageBoxHandler() = default;
    CQXMessageBoxHandler(const CQXMessageBoxHandler&) = delete;
    CQXMessageBoxHandler& operator=(const CQXMessageBoxHandler&) = delete;
    virtual ~CQXMessageBoxHandler();

    // Drops listed boxes that closed on their own, then lists this one.
    void AddMessageBox(const std::shared_ptr<IMessageBox>& box);
    // Closes the first open listed box of this source and id and unlists it.
    void CloseMessageBox(std::int32_t source, std::int32_t id);
    void CloseAllMessageBoxes();
    // Unlists every box without closing it.
    void ClearMessageBoxes();
    std::size_t GetMessageBoxCount() const;
    // The listed boxes, oldest first.
    std::vector<std::shared_ptr<IMessageBox>> GetMessageBoxes() const;

    // A box with one button, listed once shown. The base has no front end
    // and shows nothing.
    virtual void ShowMessageBox(const std::wstring& text, const std::wstring& caption, std::int32_t a, std::int32_t b,
                                const std::wstring& buttonLabel);

private:
    mutable qxhelper::Mutex m_mutex;
    std::vector<std::shared_ptr<IMessageBox>> m_boxes QX_GUARDED_BY(m_mutex);
};

} // namespace qxshared
