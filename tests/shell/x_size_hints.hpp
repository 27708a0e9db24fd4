#pragma once

// The size limits a window announces to the window manager
// (WM_NORMAL_HINTS), read back from the X server. Kept apart from the tests:
// Xlib's macros clash with GoogleTest's names.

#include "shell/config.hpp"

#include <gtk/gtk.h>
#include <optional>

namespace krv::shell::testing {

struct SizeHints {
    std::optional<Size> min;
    std::optional<Size> max;
};

SizeHints x_size_hints(GtkWindow* window);

} // namespace krv::shell::testing
