/*
 * Holds shared ownership of the listed message boxes in the order they were added, so that they
 * can be closed later. Operations change or copy the list under the mutex, keep what they must
 * close or release in a local, and act on that local once the lock is gone. A box that closes on
 * its own is not unlisted at that moment; the next AddMessageBox sweeps it out.
 */
#include "ipc/service/CQXMessageBoxHandler.h"

#include <boost/format.hpp>

#include "foundation/logging/Log.h"
#include "foundation/locks/MutexLock.h"

namespace qxshared
{

CQXMessageBoxHandler::~CQXMessageBoxHandler() { CloseAllMessageBoxes(); }

void CQXMessageBoxHandler::AddMessageBox(const std::shared_ptr<IMessageBox>& box)
{
    if (!box)
        return;
    std::shared_ptr<IMessageBox> oldest;
    {
        qxhelper::MutexLock guard(m_mutex);
        std::vector<std::shared_ptr<IMessageBox>> kept;
        kept.reserve(m_boxes.size() + 1);
        // A closed box whose auto-release flag is off survives this sweep and still counts towards
        // the limit.
        for (const auto& listed : m_boxes)
            if (listed->IsOpen() || !listed->GetAutoRelease())
                kept.push_back(listed);
        m_boxes.swap(kept);
        // With 64 boxes kept, the front one goes and 63 remain, so the new box brings the list
        // back to 64 and never past it.
        if (m_boxes.size() >= MaxListedBoxes)
        {
            oldest = m_boxes.front();
            m_boxes.erase(m_boxes.begin());
        }
        m_boxes.push_back(box);
    }
    if (oldest)
    {
        qxhelper::LogFormat(boost::wformat(L"CQXMessageBoxHandler::AddMessageBox: %1% boxes open, closed the oldest "
                                           L"(source %2%, id %3%)") %
                                MaxListedBoxes % oldest->m_source % oldest->GetId(),
                            qxhelper::LogLevelWarning);
        oldest->CloseNow();
    }
}

void CQXMessageBoxHandler::CloseMessageBox(std::int32_t source, std::int32_t id)
{
    std::shared_ptr<IMessageBox> found;
    {
        qxhelper::MutexLock guard(m_mutex);
        for (auto it = m_boxes.begin(); it != m_boxes.end(); ++it)
        {
            // Closed boxes are skipped, so an open box behind a closed one with the same source
            // and id is still found.
            if ((*it)->m_source == source && (*it)->GetId() == id && (*it)->IsOpen())
            {
                found = *it;
                m_boxes.erase(it);
                break;
            }
        }
    }
    if (found)
        found->CloseNow();
}

void CQXMessageBoxHandler::CloseAllMessageBoxes()
{
    std::vector<std::shared_ptr<IMessageBox>> boxes;
    {
        qxhelper::MutexLock guard(m_mutex);
        // A copy, not a swap: the boxes stay listed until every CloseNow has returned.
        boxes = m_boxes;
    }
    for (const auto& box : boxes)
        box->CloseNow();
    ClearMessageBoxes();
}

void CQXMessageBoxHandler::ClearMessageBoxes()
{
    std::vector<std::shared_ptr<IMessageBox>> released;
    {
        qxhelper::MutexLock guard(m_mutex);
        released.swap(m_boxes);
    }
    // The boxes go when `released` does, outside the mutex: a box's
    // destructor hands work to the main thread.
}

std::size_t CQXMessageBoxHandler::GetMessageBoxCount() const
{
    qxhelper::MutexLock guard(m_mutex);
    return m_boxes.size();
}

std::vector<std::shared_ptr<IMessageBox>> CQXMessageBoxHandler::GetMessageBoxes() const
{
    qxhelper::MutexLock guard(m_mutex);
    return m_boxes;
}

void CQXMessageBoxHandler::ShowMessageBox(const std::wstring&, const std::wstring&, std::int32_t, std::int32_t,
                                          const std::wstring&)
{
}

} // namespace qxshared
