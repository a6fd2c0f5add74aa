#pragma once

#include <functional>
#include <tuple>
#include <type_traits>
#include <utility>

#include <boost/shared_ptr.hpp>
#include <boost/weak_ptr.hpp>

namespace qxstd
{
namespace detail
{

// A call bound weakly to its object: a member function (or a closure taking
// the object's shared pointer first), a weak reference and bound arguments.
// Calling it locks the reference and calls only while the object lives;
// otherwise it does nothing. Copyable and returning void, so it serves as a
// signal slot that cannot keep its object alive or call into a dead one.
template <class T, class F, class... Bound>
class weak_fn_and_ptr_data
{
public:
    weak_fn_and_ptr_data(F function, const boost::weak_ptr<T>& object, Bound... bound)
        : m_function(std::move(function))
        , m_object(object)
        , m_bound(std::move(bound)...)
    {
    }

    template <class... CallArgs>
    void operator()(CallArgs&&... args) const
    {
        const boost::shared_ptr<T> object = m_object.lock();
        if (!object)
            return;
        std::apply(
            [&](const auto&... bound) {
                std::invoke(m_function, object, bound..., std::forward<CallArgs>(args)...);
            },
            m_bound);
    }

private:
    F m_function;
    boost::weak_ptr<T> m_object;
    std::tuple<Bound...> m_bound;
};

// weak_fn(&Owner::OnChange, shared_from_this(), extra) -> a weakly bound call.
template <class T, class F, class... Bound>
weak_fn_and_ptr_data<T, std::decay_t<F>, std::decay_t<Bound>...> weak_fn(F&& function, const boost::weak_ptr<T>& object,
                                                                         Bound&&... bound)
{
    return {std::forward<F>(function), object, std::forward<Bound>(bound)...};
}

template <class T, class F, class... Bound>
weak_fn_and_ptr_data<T, std::decay_t<F>, std::decay_t<Bound>...> weak_fn(F&& function,
                                                                         const boost::shared_ptr<T>& object,
                                                                         Bound&&... bound)
{
    return {std::forward<F>(function), boost::weak_ptr<T>(object), std::forward<Bound>(bound)...};
}

} // namespace detail
} // namespace qxstd
