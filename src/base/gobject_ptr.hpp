#pragma once

// Owning pointers for GLib, GTK and WebKit objects, so that every reference
// taken at the C edge is released on every path.

#include <glib-object.h>
#include <memory>

namespace krv {

template <auto Release> struct ReleaseWith {
    template <typename T> void operator()(T* object) const { Release(object); }
};

// Owns one reference of a C object released by `Release`.
template <typename T, auto Release> using CPtr = std::unique_ptr<T, ReleaseWith<Release>>;

template <typename T> using GObjectPtr = CPtr<T, g_object_unref>;

// Takes over a reference the caller already owns (a "transfer full" result).
template <typename T> GObjectPtr<T> adopt(T* object) {
    return GObjectPtr<T>(object);
}

// Takes a new reference, sinking a floating one (GTK widgets start floating).
template <typename T> GObjectPtr<T> retain(T* object) {
    return GObjectPtr<T>(static_cast<T*>(g_object_ref_sink(object)));
}

using ErrorPtr = CPtr<GError, g_error_free>;
using BytesPtr = CPtr<GBytes, g_bytes_unref>;
using CharPtr = CPtr<char, g_free>;

} // namespace krv
