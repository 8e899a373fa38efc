#include "Windowing.h"

#include <xdg-shell-client-protocol.h>

#include <QCheckBox>
#include <QEvent>
#include <QGuiApplication>
#include <QLayout>
#include <QPointer>
#include <QResizeEvent>
#include <QWidget>
#include <QWindow>
#include <qpa/qplatformnativeinterface.h>
#include <qpa/qplatformwindow.h>

#include <algorithm>
#include <cmath>

namespace tarvimo::ui {

namespace {

// Tells the compositor that `handle`'s window has one size, `content` and its title bar if Qt draws one:
// xdg_toplevel's smallest and largest size set equal, as a fixed size tells an X11 window manager. A
// tiling compositor (sway) then floats the window rather than stretching it over a tile, and the others
// offer no maximising. Qt is not told, so that a size the compositor imposes all the same (maximised,
// full screen) is still taken whole: Qt keeps a window within its own bounds. Sent before the window's
// first frame, which is the commit that maps it and carries the sizes with it.
void AskForOneSize(QWindow* handle, QSize content) {
    QPlatformNativeInterface* native = QGuiApplication::platformNativeInterface();
    const QPlatformWindow* platform = handle->handle();
    if (!native || !platform)
        return;
    auto* toplevel = static_cast<xdg_toplevel*>(native->nativeResourceForWindow("xdg_toplevel", handle));
    if (!toplevel)
        return;
    // In the compositor's units: Qt's own scale factor (QT_SCALE_FACTOR) taken out, the buffer's kept.
    const qreal scale = handle->devicePixelRatio() / platform->devicePixelRatio();
    const QMargins frame = platform->frameMargins();
    const int width = static_cast<int>(std::lround(content.width() * scale)) + frame.left() + frame.right();
    const int height = static_cast<int>(std::lround(content.height() * scale)) + frame.top() + frame.bottom();
    xdg_toplevel_set_min_size(toplevel, width, height);
    xdg_toplevel_set_max_size(toplevel, width, height);
}

// Keeps the content of a window at `content`, centred, whatever size the window is given, by the
// margins of the window's layout. The layout acts on the widget's resize before any event filter of the
// widget sees it, so the margins follow the native window's resize, which comes first: the content is
// then placed once, already centred, and never shows stretched for a frame.
class CentredContent : public QObject {
public:
    CentredContent(QSize content, QWidget* window) : QObject(window), window_(window), content_(content) {
        window->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        switch (event->type()) {
        case QEvent::WinIdChange:
        case QEvent::Show:
            if (QWindow* handle = window_->windowHandle(); handle && handle != handle_) {
                handle->installEventFilter(this);
                handle_ = handle;
            }
            break;
        case QEvent::Resize:
            if (watched == handle_ || watched == window_)
                Centre(static_cast<QResizeEvent*>(event)->size());
            break;
        case QEvent::Expose:
            // Each showing makes a new xdg_toplevel; the first exposure comes before the first frame.
            if (watched == handle_ && handle_->isExposed() && !askedForOneSize_) {
                AskForOneSize(handle_, content_);
                askedForOneSize_ = true;
            }
            break;
        case QEvent::Hide:
            if (watched == window_)
                askedForOneSize_ = false;
            break;
        default:
            break;
        }
        return false;
    }

private:
    void Centre(QSize size) {
        QLayout* layout = window_->layout();
        if (!layout)
            return;
        const int spareWidth = std::max(0, size.width() - content_.width());
        const int spareHeight = std::max(0, size.height() - content_.height());
        layout->setContentsMargins(spareWidth / 2, spareHeight / 2, spareWidth - spareWidth / 2,
                                   spareHeight - spareHeight / 2);
    }

    QWidget* window_;
    QPointer<QWindow> handle_;
    QSize content_;
    bool askedForOneSize_ = false;
};

} // namespace

WindowingTraits WindowingTraitsOf(const QString& platformName) {
    // "wayland", "wayland-egl" and the like.
    const bool wayland = platformName.startsWith(QLatin1String("wayland"));
    return {.canStayOnTop = !wayland, .compositorSizesWindow = wayland};
}

QString OnTopByDesktopHint(const QString& currentDesktop) {
    const QString why =
        QStringLiteral("Wayland gives a program no way to keep its own window above the others: "
                       "the desktop does that. ");
    // The first desktop of the list that we know the words for. Plasma's Alt+Space opens KRunner; its
    // window menu is Alt+F3.
    for (const QString& desktop : currentDesktop.split(QLatin1Char(':'), Qt::SkipEmptyParts)) {
        if (desktop.compare(QLatin1String("KDE"), Qt::CaseInsensitive) == 0)
            return why + QStringLiteral("Open the window menu with Alt+F3 and choose More Actions, then "
                                        "\"Keep Above Others\".");
        if (desktop.compare(QLatin1String("GNOME"), Qt::CaseInsensitive) == 0 ||
            desktop.compare(QLatin1String("XFCE"), Qt::CaseInsensitive) == 0)
            return why + QStringLiteral("Open the window menu with Alt+Space and choose \"Always on Top\".");
    }
    return why + QStringLiteral("Where this desktop can, its window menu or title bar has it.");
}

void FitToWindowing(QWidget* form, QCheckBox* onTop, const WindowingTraits& traits) {
    if (!traits.canStayOnTop) {
        onTop->setChecked(false);
        onTop->setEnabled(false);
        onTop->setToolTip(OnTopByDesktopHint(qEnvironmentVariable("XDG_CURRENT_DESKTOP")));
    }
    if (traits.compositorSizesWindow) {
        // The window keeps its size as the smallest, so the user cannot cut the layout short; the
        // compositor is asked for that size alone.
        new CentredContent(form->minimumSize(), form);
        form->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    }
}

} // namespace tarvimo::ui
