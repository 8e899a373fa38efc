#include "Windowing.h"

#include <QCheckBox>
#include <QEvent>
#include <QLayout>
#include <QWidget>

#include <algorithm>

namespace tarvimo::ui {

namespace {

// Keeps the content of a window at `content`, centred, whatever size the window is given, by the
// margins of the window's layout.
class CentredContent : public QObject {
public:
    CentredContent(QSize content, QWidget* window) : QObject(window), Content_(content) {
        window->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Resize) {
            auto* window = static_cast<QWidget*>(watched);
            if (QLayout* layout = window->layout()) {
                const int spareWidth = std::max(0, window->width() - Content_.width());
                const int spareHeight = std::max(0, window->height() - Content_.height());
                layout->setContentsMargins(spareWidth / 2, spareHeight / 2, spareWidth - spareWidth / 2,
                                           spareHeight - spareHeight / 2);
            }
        }
        return false;
    }

private:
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
