// Must not compile with -Wthread-safety -Werror: a guarded field is written
// without its mutex, and a function that needs the mutex is called without it.
#include "foundation/locks/MutexLock.h"

class Counter
{
public:
    void Add() { ++m_count; }
    void AddLocked() QX_REQUIRES(m_mutex) { ++m_count; }
    void AddTwice()
    {
        AddLocked();
    }

private:
    qxhelper::Mutex m_mutex;
    int m_count QX_GUARDED_BY(m_mutex) = 0;
};

int main()
{
    Counter counter;
    counter.Add();
    counter.AddTwice();
}
