/*
 * Formats an errno value as C-locale text followed by its number.
 */
#include "base/os_error.hpp"

#include <cstring>
#include <locale.h>

namespace krv::base {

std::string os_error(int error) {
    // Created once; if newlocale fails, strerror in the current locale is used.
    static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", locale_t{});
    const char* text = c_locale ? strerror_l(error, c_locale) : std::strerror(error);
    return std::string(text) + " (os error " + std::to_string(error) + ")";
}

} // namespace krv::base
