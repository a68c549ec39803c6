/*
 * Names and describes a captured exception by rethrowing it and seeing which handler catches it.
 * Callers must pass a non-null pointer, since rethrowing a null one is undefined.
 */
#include "transport/error_description.hpp"

#include <stdexcept>
#include <system_error>

#include "transport/errors.hpp"

namespace talo {

std::string error_kind_name(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const AdapterOpenError&) {
        // Handlers run from derived to base: with TransportError first, an open error would lose
        // its own name. For the same reason system_error stands before runtime_error, its base.
        return "AdapterOpenError";
    } catch (const TransportError&) {
        return "TransportError";
    } catch (const CanFdToolError&) {
        return "CanFdToolError";
    } catch (const std::invalid_argument&) {
        return "ValueError";
    } catch (const std::system_error&) {
        return "OSError";
    } catch (const std::runtime_error&) {
        return "RuntimeError";
    } catch (...) {
        return "Exception";
    }
}

std::string error_message(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& exception) {
        return exception.what();
    } catch (...) {
        // Reached for a thrown object not derived from std::exception, which has no what().
        return "未知错误";
    }
}

std::string describe_error(const std::exception_ptr& error) {
    return error_kind_name(error) + ": " + error_message(error);
}

}  // namespace talo
