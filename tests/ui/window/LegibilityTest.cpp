// What the eye gets from two narrow spots of the window: a MAC address shown whole in its field, and a
// selected interface tab that stands apart from the others.
#include "ui/window/MainFormLayout.h"
#include "ui/window/TrafficTabs.h"

#include <QApplication>
#include <QFont>
#include <QHash>
#include <QImage>
#include <QLineEdit>
#include <QPainter>
#include <QTest>
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

namespace tarvimo::ui {
namespace {

std::string Str(const QString& text) {
    return text.toStdString();
}

bool IsInk(QRgb pixel) {
    return qGray(pixel) < 128;
}

// The colour most pixels of `area` have: the ground the text is drawn on.
QRgb Ground(const QImage& image, const QRect& area) {
    QHash<QRgb, int> counts;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            ++counts[image.pixel(x, y)];
    QRgb ground = 0;
    int most = -1;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
        if (it.value() > most) {
            most = it.value();
            ground = it.key();
        }
    }
    return ground;
}

// The rows and columns of the pixels inside `area` that dark text covers by more than half, whatever
// the ground: a fixed threshold would count an edge pixel on white and not on a darker face.
std::optional<QRect> InkBounds(const QImage& image, const QRect& area) {
    const int half = qGray(Ground(image, area)) / 2;
    QRect bounds;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) {
            if (qGray(image.pixel(x, y)) < half)
                bounds |= QRect(x, y, 1, 1);
        }
    if (bounds.isNull())
        return std::nullopt;
    return bounds;
}

// The window writes a field with its cursor at the start, so a text too long for it loses its end. The
// widest address of each digit must reach the screen with every pixel it has when drawn on its own.
TEST(MacAddressTest, EveryAddressShowsWholeInItsField) {
    QWidget form;
    const TMainFormControls c = BuildMainFormControls(&form);
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    QLineEdit* field = c.ledMACAddress;
    ASSERT_EQ(field->geometry(), QRect(365, 32, 103, 19)) << "the field keeps its place and size";

    for (const QChar digit : QStringLiteral("0123456789ABCDEF")) {
        const QString address = QStringList(6, QString(2, digit)).join(u'-');
        SCOPED_TRACE(Str(address));
        field->setText(address);
        field->setCursorPosition(0);
        const QImage shown = field->grab().toImage();

        QImage alone(300, 40, QImage::Format_RGB32);
        alone.fill(Qt::white);
        QPainter painter(&alone);
        painter.setFont(field->font());
        painter.setPen(Qt::black);
        painter.drawText(QPoint(20, 25), address);
        painter.end();

        const std::optional<QRect> inField = InkBounds(shown, shown.rect().adjusted(1, 1, -2, -2));
        const std::optional<QRect> onItsOwn = InkBounds(alone, alone.rect());
        ASSERT_TRUE(inField.has_value());
        ASSERT_TRUE(onItsOwn.has_value());
        // The field and a plain painter may place the text a fraction of a pixel apart, which shades an
        // edge pixel differently; a character cut off loses several pixels.
        EXPECT_NEAR(inField->width(), onItsOwn->width(), 1);
    }
}

// The window's strip: its size and font, four tabs, the third one selected.
class SelectedTabTest : public ::testing::Test {
protected:
    SelectedTabTest() {
        QFont font(QStringLiteral("MS Sans Serif"));
        font.setPixelSize(11);
        strip_.setFont(font);
        strip_.resize(552, 21);
        for (const char* caption : {"198.19.10.20", "198.18.0.7", "198.18.0.8", "127.0.0.1"})
            strip_.addTab(QString::fromLatin1(caption), nullptr);
        strip_.show();
        (void)QTest::qWaitForWindowExposed(&strip_);
    }

    QImage Shot(int selected) {
        strip_.setTabIndex(selected);
        return strip_.grab().toImage();
    }

    // The row of a tab's lower outline, found down a column clear of its sides and its caption.
    int BottomOf(const QImage& shot, int index) const {
        const int x = strip_.tabRect(index).left() + 8;
        for (int y = 1; y < shot.height(); ++y) {
            if (IsInk(shot.pixel(x, y)))
                return y;
        }
        return -1;
    }

    // Inside a tab, clear of its slanted sides and its outline.
    QRect CaptionArea(int index) const {
        const QRect tab = strip_.tabRect(index);
        return QRect(tab.left() + 8, 1, tab.width() - 16, tab.height() - 4);
    }

    TrafficTabs strip_;
};

TEST_F(SelectedTabTest, TheSelectedTabHangsLowerAndOpensThePageEdge) {
    const QRgb face = strip_.palette().color(QPalette::Button).rgb();
    for (int selected = 0; selected < strip_.count(); ++selected) {
        SCOPED_TRACE(selected);
        const QImage shot = Shot(selected);
        const int selectedBottom = BottomOf(shot, selected);
        const QPoint top(strip_.tabRect(selected).center().x(), 0);
        EXPECT_EQ(shot.pixel(top), face) << "joined to the page with no line between";
        for (int behind = 0; behind < strip_.count(); ++behind) {
            if (behind == selected)
                continue;
            SCOPED_TRACE(behind);
            EXPECT_TRUE(IsInk(shot.pixel(strip_.tabRect(behind).center().x(), 0))) << "under the page's edge";
            const int bottom = BottomOf(shot, behind);
            EXPECT_GT(bottom, 0) << "outlined";
            EXPECT_LT(bottom, selectedBottom);
        }
    }
}

TEST_F(SelectedTabTest, ACaptionKeepsItsPlaceWhenItsTabIsSelected) {
    for (int tab = 0; tab < strip_.count(); ++tab) {
        SCOPED_TRACE(tab);
        const QRect area = CaptionArea(tab);
        const std::optional<QRect> behind = InkBounds(Shot(tab == 0 ? 1 : 0), area);
        const std::optional<QRect> selected = InkBounds(Shot(tab), area);
        ASSERT_TRUE(behind.has_value());
        ASSERT_TRUE(selected.has_value());
        EXPECT_EQ(*selected, *behind);
    }
}

} // namespace
} // namespace tarvimo::ui
