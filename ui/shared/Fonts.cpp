#include "Fonts.h"

#include <QFont>
#include <QFontDatabase>
#include <QString>
#include <QStringList>

namespace tarvimo::ui {

void RegisterSubstitutes() {
    const QStringList sans{QStringLiteral("DejaVu Sans"), QStringLiteral("Liberation Sans"),
                           QStringLiteral("Nimbus Sans"), QStringLiteral("Arial"),
                           QStringLiteral("FreeSans")};
    QFont::insertSubstitutions(QStringLiteral("MS Sans Serif"), sans);
    QFont::insertSubstitutions(QStringLiteral("Tahoma"), sans);
}

QFont RequestedFont(const QString& family, int pixels, bool bold) {
    QFont font(family);
    font.setPixelSize(pixels);
    if (bold)
        font.setBold(true);
    return font;
}

QFont MsSansSerif() {
    return RequestedFont(QStringLiteral("MS Sans Serif"), 11);
}

// The fields of figures were drawn for a face whose digits are narrower than those of the sans-serif
// faces here: "1,023.99 MB" must fit a TOTAL field of 65 pixels. A narrow face keeps the size and the
// shapes; without one the regular face is condensed as far as the figures need.
QFont NarrowFigureFont() {
    const QStringList narrow{QStringLiteral("Liberation Sans Narrow"),
                             QStringLiteral("DejaVu Sans Condensed"), QStringLiteral("Nimbus Sans Narrow"),
                             QStringLiteral("Arial Narrow")};
    const QStringList installed = QFontDatabase::families();
    for (const QString& family : narrow) {
        if (installed.contains(family, Qt::CaseInsensitive))
            return RequestedFont(family, 11);
    }
    return MsSansSerif();
}

} // namespace tarvimo::ui
