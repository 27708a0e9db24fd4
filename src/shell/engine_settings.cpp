#include "shell/engine_settings.hpp"

#include <cstdlib>
#include <malloc.h>
#include <string_view>

namespace krv::shell {
namespace {

struct EnvironmentLever {
    const char* name;
    const char* value;
};

constexpr EnvironmentLever environment_levers[] = {
    // The pages' little script runs as fast as needed interpreted: no JIT code or compiler threads.
    {"JSC_useJIT", "0"},
    // The pages' heap is a few MiB: one thread marks it as fast as many would. Parallel marking
    // starts a helper thread per core at the first collection, each with its own stack and
    // allocator caches (about 0.45 MiB on eight cores).
    {"JSC_numberOfGCMarkers", "1"},
    // The web process hands its frames over in shared memory instead of GPU buffers, which
    // this process would set up for it. With the renderer off, turning compositing off too
    // changed neither memory, CPU nor a pixel of the shown window, its pulsing dot included.
    {"WEBKIT_DISABLE_DMABUF_RENDERER", "1"},
    // Few threads allocate through malloc: two arenas, not eight per core, each with free pages.
    {"MALLOC_ARENA_MAX", "2"},
    // This process draws no GL of its own: GTK then skips its GLX probe for GL visuals, which
    // loads Mesa's driver and LLVM (about 50 MiB resident, 10 MiB of it written) only to pick
    // the same visual.
    {"GDK_GL", "disable"},
    // Inside its sandbox the web process counts as a Flatpak application, and GLib's default
    // power-profile monitor there asks the desktop portal, whose activation starts
    // xdg-desktop-portal with its backends, document portal and permission store (about 37 MiB
    // and half a second of the first start) for a hint the page never needs. Asked of the
    // system bus's power-profiles-daemon instead, it starts nothing in the user's session.
    {"GIO_USE_POWER_PROFILE_MONITOR", "dbus"},
};

// WebKit asks an EGL display of this process which render node the web
// process should allocate its DMA-BUF buffers on, loading Mesa here too. With
// the DMA-BUF renderer off it allocates none: a name that is no render node
// answers without the probe. Left alone if the user turned the renderer on.
void skip_render_node_probe() {
    const char* dmabuf_off = getenv("WEBKIT_DISABLE_DMABUF_RENDERER");
    if (dmabuf_off != nullptr && std::string_view(dmabuf_off) != "0") {
        setenv("WEBKIT_WEB_RENDER_DEVICE_FILE", "/dev/null", 0);
    }
}

// With either variable set, WebKit serves its inspector on a TCP port, where
// any local user could read the page and run script in it, the bridge
// included. Neither this process nor the web processes it starts see them.
constexpr const char* inspector_servers[] = {"WEBKIT_INSPECTOR_SERVER",
                                             "WEBKIT_INSPECTOR_HTTP_SERVER"};

// The same limit for this process, whose malloc has already read its
// environment.
constexpr int own_malloc_arenas = 2;

using PressureSettingsPtr =
    CPtr<WebKitMemoryPressureSettings, webkit_memory_pressure_settings_free>;

// Each process measures its own footprint every poll interval and, above a
// fraction of the limit, drops caches and collects garbage (above the strict
// fraction, everything it can). No kill threshold: a page is never reloaded
// to save memory.
PressureSettingsPtr pressure_settings(unsigned limit_mib) {
    PressureSettingsPtr settings(webkit_memory_pressure_settings_new());
    webkit_memory_pressure_settings_set_memory_limit(settings.get(), limit_mib);
    // Strict first: the conservative fraction must stay below it.
    webkit_memory_pressure_settings_set_strict_threshold(settings.get(), 0.75);
    webkit_memory_pressure_settings_set_conservative_threshold(settings.get(), 0.5);
    return settings;
}

// A web process showing one of the application's pages dirties about 25 MiB
// of its own, the network process about 10: each starts handing memory back
// once it has grown by a fifth to a quarter.
constexpr unsigned web_process_limit_mib = 64;
constexpr unsigned network_process_limit_mib = 24;

} // namespace

void limit_engine_environment() {
    for (const EnvironmentLever& lever : environment_levers) {
        setenv(lever.name, lever.value, 0);
    }
    skip_render_node_probe();
    for (const char* name : inspector_servers) {
        unsetenv(name);
    }
    mallopt(M_ARENA_MAX, own_malloc_arenas);
}

void release_free_heap_pages() {
    malloc_trim(0);
}

GObjectPtr<WebKitWebContext> new_lean_web_context() {
    const PressureSettingsPtr network = pressure_settings(network_process_limit_mib);
    webkit_website_data_manager_set_memory_pressure_settings(network.get());
    const PressureSettingsPtr web = pressure_settings(web_process_limit_mib);
    // Ephemeral: the application's pages keep nothing on disk.
    const auto data = adopt(webkit_website_data_manager_new_ephemeral());
    return adopt(
        WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", data.get(),
                                        "memory-pressure-settings", web.get(), nullptr)));
}

} // namespace krv::shell
