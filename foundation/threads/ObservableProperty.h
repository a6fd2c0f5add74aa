#pragma once

#include <memory>
#include <utility>

#include <boost/function.hpp>
#include <boost/noncopyable.hpp>
#include <boost/signals2/connection.hpp>
#include <boost/signals2/signal.hpp>

namespace qxhelper
{

// A value with a change signal. Handlers run on the thread that changes the
// value (or connects with callNow), outside the signal's mutex. The value
// itself is not locked: Get and Set on different threads need outside order.
template <class T>
class ReadOnlyObservableProperty : private boost::noncopyable
{
public:
    using Handler = boost::function<void(const T& oldValue, const T& newValue)>;

    virtual ~ReadOnlyObservableProperty() = default;

    // Connects after the handlers connected before; with callNow, then calls
    // the handler once with the current value as both old and new value.
    virtual boost::signals2::connection Connect(const Handler& handler, bool callNow) = 0;
    virtual T Get() const = 0;
};

template <class T>
class ObservableProperty : public ReadOnlyObservableProperty<T>
{
public:
    using Handler = typename ReadOnlyObservableProperty<T>::Handler;

    ObservableProperty()
        : m_value()
        , m_changed(std::make_unique<Signal>())
    {
    }

    explicit ObservableProperty(T value)
        : m_value(std::move(value))
        , m_changed(std::make_unique<Signal>())
    {
    }

    boost::signals2::connection Connect(const Handler& handler, bool callNow) override
    {
        boost::signals2::connection connection = m_changed->connect(handler);
        if (callNow)
        {
            const T current = m_value;
            handler(current, current);
        }
        return connection;
    }

    T Get() const override { return m_value; }

    // Signals on every call, also when the value does not change: observers
    // use it to learn that the value was confirmed.
    virtual void Set(const T& value)
    {
        T oldValue = m_value;
        m_value = value;
        (*m_changed)(oldValue, value);
    }

    virtual void Set(T&& value)
    {
        T oldValue = m_value;
        m_value = std::move(value);
        const T newValue = m_value;
        (*m_changed)(oldValue, newValue);
    }

private:
    using Signal = boost::signals2::signal<void(const T&, const T&)>;

    T m_value;
    std::unique_ptr<Signal> m_changed;
};

} // namespace qxhelper
