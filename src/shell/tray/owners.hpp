#pragma once

// Owning pointers for the GLib objects the tray holds, so that every
// reference taken at the C edge is released on every path.

#include <glib-object.h>
#include <memory>

namespace krv::shell::tray {

template <auto Release> struct ReleaseWith {
    template <typename T> void operator()(T* object) const { Release(object); }
};

template <typename T, auto Release> using Owned = std::unique_ptr<T, ReleaseWith<Release>>;

template <typename T> using ObjectRef = Owned<T, g_object_unref>;

// Takes over a reference the caller already owns.
template <typename T> ObjectRef<T> adopt(T* object) {
    return ObjectRef<T>(object);
}

// Takes a reference of its own, sinking a floating one.
template <typename T> ObjectRef<T> retain(T* object) {
    return ObjectRef<T>(static_cast<T*>(g_object_ref_sink(object)));
}

using ErrorRef = Owned<GError, g_error_free>;

} // namespace krv::shell::tray
