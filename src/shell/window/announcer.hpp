#pragma once

// Speaks short texts through the desktop's screen reader without showing
// anything: a notification, as the accessibility tree tells it, that is never
// on screen. The web engine's own live regions reach no screen reader here
// (text changes inside them send no accessibility event, and an alert added
// to the page is not spoken), so the page hands its announcements over.

#include "base/gobject_ptr.hpp"

#include <array>
#include <cstddef>
#include <gtk/gtk.h>
#include <string>

namespace krv::shell {

class Announcer {
public:
    // Announcements appear to come from `window`.
    explicit Announcer(GtkWindow* window) : window_(window) {}

    // Says `text` once; screen readers read a notification as it appears.
    // Nothing is said while no screen reader listens.
    void announce(const std::string& text);

private:
    GtkWindow* window_;
    // Each announcement is a notification of its own, never packed into the
    // window: a screen reader reads it some time after it appeared and takes
    // a second appearance of the same object for a repeated event. The
    // latest few stay alive for it to read.
    std::array<GObjectPtr<GtkWidget>, 4> recent_;
    std::size_t next_ = 0;
};

} // namespace krv::shell
