// Must compile with -Wthread-safety -Werror: the same fields as unguarded.cpp,
// each touched under its mutex, a wait on the condition variable, and a scope
// that steps out of its lock and back in.
#include "foundation/locks/CondVar.h"
#include "foundation/locks/MutexLock.h"

class Counter
{
public:
    void Add()
    {
        qxhelper::MutexLock lock(m_mutex);
        AddLocked();
        lock.Unlock();
        lock.Lock();
        ++m_count;
        m_changed.SignalAll();
    }
    void AwaitPositive()
    {
        qxhelper::MutexLock lock(m_mutex);
        while (m_count <= 0)
        {
            m_changed.Wait(m_mutex);
        }
    }

private:
    void AddLocked() QX_REQUIRES(m_mutex) { ++m_count; }

    qxhelper::Mutex m_mutex;
    qxhelper::CondVar m_changed;
    int m_count QX_GUARDED_BY(m_mutex) = 0;
};

int main()
{
    Counter counter;
    counter.Add();
    counter.AwaitPositive();
}
