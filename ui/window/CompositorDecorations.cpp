#include "CompositorDecorations.h"

#include <xdg-decoration-unstable-v1-client-protocol.h>
#include <xdg-shell-client-protocol.h>

#include <QGuiApplication>
#include <QLibraryInfo>
#include <QVersionNumber>
#include <QWidget>
#include <qpa/qplatformnativeinterface.h>
#include <wayland-client.h>

#include <cstdint>
#include <cstring>
#include <optional>

namespace tarvimo::ui {

namespace {

constexpr char kNoClientDecorations[] = "QT_WAYLAND_DISABLE_WINDOWDECORATION";

// What the probe's queue has heard.
struct Probe {
    wl_compositor* compositor = nullptr;
    xdg_wm_base* wmBase = nullptr;
    zxdg_decoration_manager_v1* decorations = nullptr;
    std::optional<std::uint32_t> mode;
};

void OnGlobal(void* data, wl_registry* registry, std::uint32_t name, const char* interface, std::uint32_t) {
    auto* probe = static_cast<Probe*>(data);
    const auto bind = [&](const wl_interface& wanted) {
        return std::strcmp(interface, wanted.name) == 0 ? wl_registry_bind(registry, name, &wanted, 1)
                                                        : nullptr;
    };
    if (void* compositor = bind(wl_compositor_interface))
        probe->compositor = static_cast<wl_compositor*>(compositor);
    else if (void* wmBase = bind(xdg_wm_base_interface))
        probe->wmBase = static_cast<xdg_wm_base*>(wmBase);
    else if (void* decorations = bind(zxdg_decoration_manager_v1_interface))
        probe->decorations = static_cast<zxdg_decoration_manager_v1*>(decorations);
}

void OnGlobalRemoved(void*, wl_registry*, std::uint32_t) {}

void OnPing(void*, xdg_wm_base* wmBase, std::uint32_t serial) {
    xdg_wm_base_pong(wmBase, serial);
}

void OnDecorationMode(void* data, zxdg_toplevel_decoration_v1*, std::uint32_t mode) {
    static_cast<Probe*>(data)->mode = mode;
}

// The listeners zeroed first: the generated structs grow with the protocol, and the events of later
// versions are never sent at version 1.
const wl_registry_listener kRegistryListener{OnGlobal, OnGlobalRemoved};
const xdg_wm_base_listener kWmBaseListener{OnPing};
const zxdg_toplevel_decoration_v1_listener kDecorationListener{OnDecorationMode};

const xdg_surface_listener& SurfaceListener() {
    static const xdg_surface_listener listener = [] {
        xdg_surface_listener l{};
        l.configure = [](void*, xdg_surface*, std::uint32_t) {
        };
        return l;
    }();
    return listener;
}

const xdg_toplevel_listener& ToplevelListener() {
    static const xdg_toplevel_listener listener = [] {
        xdg_toplevel_listener l{};
        l.configure = [](void*, xdg_toplevel*, std::int32_t, std::int32_t, wl_array*) {
        };
        l.close = [](void*, xdg_toplevel*) {
        };
        return l;
    }();
    return listener;
}

} // namespace

bool CompositorDecoratesWindows(wl_display* display) {
    if (display == nullptr)
        return false;
    // Qt reads the same connection on its own queue; nothing of Qt's is dispatched here.
    wl_event_queue* queue = wl_display_create_queue(display);
    auto* wrapper = static_cast<wl_display*>(wl_proxy_create_wrapper(display));
    wl_proxy_set_queue(reinterpret_cast<wl_proxy*>(wrapper), queue);
    Probe probe;
    wl_registry* registry = wl_display_get_registry(wrapper);
    wl_registry_add_listener(registry, &kRegistryListener, &probe);
    wl_display_roundtrip_queue(display, queue);

    if (probe.compositor && probe.wmBase && probe.decorations) {
        xdg_wm_base_add_listener(probe.wmBase, &kWmBaseListener, nullptr);
        wl_surface* surface = wl_compositor_create_surface(probe.compositor);
        xdg_surface* xdgSurface = xdg_wm_base_get_xdg_surface(probe.wmBase, surface);
        xdg_surface_add_listener(xdgSurface, &SurfaceListener(), nullptr);
        xdg_toplevel* toplevel = xdg_surface_get_toplevel(xdgSurface);
        xdg_toplevel_add_listener(toplevel, &ToplevelListener(), nullptr);
        // No mode asked for: the compositor chooses, as it does for Qt's windows.
        zxdg_toplevel_decoration_v1* decoration =
            zxdg_decoration_manager_v1_get_toplevel_decoration(probe.decorations, toplevel);
        zxdg_toplevel_decoration_v1_add_listener(decoration, &kDecorationListener, &probe);
        // A commit without a buffer: the compositor configures the window, which is never mapped.
        wl_surface_commit(surface);
        // Compositors answer the first commit right away or once idle, after the round trip's reply.
        for (int i = 0; i < 3 && !probe.mode; ++i)
            if (wl_display_roundtrip_queue(display, queue) < 0)
                break;
        zxdg_toplevel_decoration_v1_destroy(decoration);
        xdg_toplevel_destroy(toplevel);
        xdg_surface_destroy(xdgSurface);
        wl_surface_destroy(surface);
    }
    if (probe.decorations)
        zxdg_decoration_manager_v1_destroy(probe.decorations);
    if (probe.wmBase)
        xdg_wm_base_destroy(probe.wmBase);
    if (probe.compositor)
        wl_compositor_destroy(probe.compositor);
    wl_registry_destroy(registry);
    wl_display_roundtrip_queue(display, queue);
    wl_proxy_wrapper_destroy(wrapper);
    wl_event_queue_destroy(queue);
    return probe.mode == ZXDG_TOPLEVEL_DECORATION_V1_MODE_SERVER_SIDE;
}

void ShowFirstWindow(QWidget& window) {
    const bool eglForDecorations = QGuiApplication::platformName().startsWith(QLatin1String("wayland")) &&
                                   QLibraryInfo::version() < QVersionNumber(6, 8);
    if (!eglForDecorations || qEnvironmentVariableIsSet(kNoClientDecorations)) {
        window.show();
        return;
    }
    QPlatformNativeInterface* native = QGuiApplication::platformNativeInterface();
    auto* display =
        native ? static_cast<wl_display*>(native->nativeResourceForIntegration("wl_display")) : nullptr;
    if (!CompositorDecoratesWindows(display)) {
        window.show();
        return;
    }
    qputenv(kNoClientDecorations, "1");
    window.show();
    // Read by now; programs started from the window (a mail client) find the environment as it was.
    qunsetenv(kNoClientDecorations);
}

} // namespace tarvimo::ui
