#include "Windowing.h"

#include <QCheckBox>
#include <QEvent>
#include <QLayout>
#include <QPointer>
#include <QResizeEvent>
#include <QWidget>
#include <QWindow>

#include <algorithm>

namespace tarvimo::ui {

namespace {

// Keeps the content of a window at `content`, centred, whatever size the window is given, by the
// margins of the window's layout. The layout acts on the widget's resize before any event filter of the
// widget sees it, so the margins follow the native window's resize, which comes first: the content is
// then placed once, already centred, and never shows stretched for a frame.
class CentredContent : public QObject {
public:
    CentredContent(QSize content, QWidget* window) : QObject(window), Window_(window), Content_(content) {
        window->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        switch (event->type()) {
        case QEvent::WinIdChange:
        case QEvent::Show:
            if (QWindow* handle = Window_->windowHandle(); handle && handle != Handle_) {
                handle->installEventFilter(this);
                Handle_ = handle;
            }
            break;
        case QEvent::Resize:
            if (watched == Handle_ || watched == Window_)
                Centre(static_cast<QResizeEvent*>(event)->size());
            break;
        default:
            break;
        }
        return false;
    }

private:
    void Centre(QSize size) {
        QLayout* layout = Window_->layout();
        if (!layout)
            return;
        const int spareWidth = std::max(0, size.width() - Content_.width());
        const int spareHeight = std::max(0, size.height() - Content_.height());
        layout->setContentsMargins(spareWidth / 2, spareHeight / 2, spareWidth - spareWidth / 2,
                                   spareHeight - spareHeight / 2);
    }

    QWidget* Window_;
    QPointer<QWindow> Handle_;
    QSize Content_;
};

} // namespace

WindowingTraits WindowingTraitsOf(const QString& platformName) {
    // "wayland", "wayland-egl" and the like.
    const bool wayland = platformName.startsWith(QLatin1String("wayland"));
    return {.CanStayOnTop = !wayland, .CompositorSizesWindow = wayland};
}

QString OnTopByDesktopHint() {
    return QStringLiteral("This desktop keeps windows on top itself: in GNOME and KDE, open the window "
                          "menu with Alt+Space and choose \"Always on Top\".");
}

void FitToWindowing(QWidget* form, QCheckBox* onTop, const WindowingTraits& traits) {
    if (!traits.CanStayOnTop) {
        onTop->setChecked(false);
        onTop->setEnabled(false);
        onTop->setToolTip(OnTopByDesktopHint());
    }
    if (traits.CompositorSizesWindow) {
        // The window keeps its size as the smallest, so the user cannot cut the layout short.
        new CentredContent(form->minimumSize(), form);
        form->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    }
}

} // namespace tarvimo::ui
