#pragma once

#include <exception>
#include <optional>

// The stored exception as an E, when it is one.
template<class E>
std::optional<E> exceptionAs(const std::exception_ptr &error)
{
    if (!error)
        return std::nullopt;
    try {
        std::rethrow_exception(error);
    } catch (const E &e) {
        return e;
    } catch (...) {
    }
    return std::nullopt;
}
