#pragma once

// Straight RGBA rows as the GdkPixbuf that GTK's windows and icons take.

#include "base/gobject_ptr.hpp"

#include <cstdint>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <span>

namespace krv {

// A copy of `rgba`, which must be width * height * 4 bytes.
inline GObjectPtr<GdkPixbuf> rgba_pixbuf(int width, int height,
                                         std::span<const std::uint8_t> rgba) {
    const BytesPtr pixels(g_bytes_new(rgba.data(), rgba.size()));
    return adopt(gdk_pixbuf_new_from_bytes(pixels.get(), GDK_COLORSPACE_RGB, TRUE, 8, width, height,
                                           width * 4));
}

} // namespace krv
