// The window on a screen of device pixel ratio 2: twice the size in device pixels, the same layout in
// device-independent ones, and the icon drawn from enough pixels.
//
// The scale is fixed when the application starts, so this program sets it itself. Run with
// --dump-geometry it prints the window's layout instead, which the tests compare with the layout of a
// copy of this program started at scale 1.
#include "ui/window/MainFormLayout.h"
#include "ui/window/TrafficTabs.h"

#include <QApplication>
#include <QDir>
#include <QIcon>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QProcess>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace tarvimo::ui {
namespace {

void Settle() {
    for (int i = 0; i < 5; ++i)
        QApplication::processEvents();
}

// The window as the layout builds it, with a figure in every field and a few interface tabs.
struct Window {
    std::unique_ptr<QWidget> form = std::make_unique<QWidget>();
    TMainFormControls c = BuildMainFormControls(form.get());

    Window() {
        const std::pair<QLineEdit*, const char*> texts[] = {
            {c.ledAdapterDescription, "eth0 - Intel Corporation Ethernet Connection I219-LM"},
            {c.ledMACAddress, "00-1B-21-3C-4D-5E"},
            {c.ledSpeed, "1 Gbit/s"},
            {c.ledStartedAt, "12/15/25 13:14:15"},
            {c.ledActiveFor, "0:01:02:03"},
            {c.ledOctInSec, "1,234.5 KB"},
            {c.ledPeakINSec, "12,345.6 KB"},
            {c.ledAvgINSec, "987.6 KB"},
            {c.ledTotalIN, "1.23 GB"},
            {c.ledOctOUTSec, "123.4 KB"},
            {c.ledPeakOUTSec, "2,345.6 KB"},
            {c.ledAvgOUTSec, "98.7 KB"},
            {c.ledTotalOUT, "234.5 MB"},
        };
        for (const auto& [field, text] : texts) {
            field->setText(QString::fromLatin1(text));
            field->setCursorPosition(0);
        }
        c.StatusText->setText(QStringLiteral("Connected, counting"));
        c.TrafficTabs->clear();
        for (const char* caption : {"198.19.10.20", "", "198.18.0.7", "127.0.0.1"})
            c.TrafficTabs->addTab(QString::fromLatin1(caption), nullptr, QStringLiteral("eth0"));
        c.TrafficTabs->setTabIndex(2);
        form->show();
        (void)QTest::qWaitForWindowExposed(form.get());
        Settle();
    }

    void ShowPage(QWidget* page) {
        c.pc->setCurrentWidget(page);
        Settle();
    }
};

// A name for every widget that stays the same from run to run: the object names from the window
// down, with the class and its rank among its siblings of that class where a widget has no name.
QString PathOf(const QWidget* widget, const QWidget* top) {
    QString path;
    for (const QWidget* w = widget; w != top; w = w->parentWidget()) {
        QString step = w->objectName();
        if (step.isEmpty()) {
            int rank = 0;
            for (const QObject* sibling : w->parentWidget()->children()) {
                if (sibling == w)
                    break;
                if (sibling->metaObject() == w->metaObject())
                    ++rank;
            }
            step = QString::fromLatin1(w->metaObject()->className()) + u'#' + QString::number(rank);
        }
        path.prepend(u'/' + step);
    }
    return path;
}

// Every widget's place and visibility, on both pages.
QStringList Layout(Window& window) {
    QStringList lines;
    for (QWidget* page : {window.c.tsTraffic, window.c.tsAbout}) {
        window.ShowPage(page);
        for (const QWidget* widget : window.form->findChildren<QWidget*>()) {
            const QRect r = widget->geometry();
            QString line = QStringLiteral("%1 on %2: %3,%4 %5x%6 %7")
                               .arg(PathOf(widget, window.form.get()), page->objectName())
                               .arg(r.x())
                               .arg(r.y())
                               .arg(r.width())
                               .arg(r.height())
                               .arg(widget->isVisible() ? QStringLiteral("shown") : QStringLiteral("hidden"));
            lines.push_back(line);
        }
    }
    return lines;
}

std::string Str(const QString& text) {
    return text.toStdString();
}

class HighDpiTest : public ::testing::Test {
protected:
    Window window_;
};

TEST_F(HighDpiTest, TheWindowIsTwiceTheSizeWithTheSameLayout) {
    ASSERT_EQ(window_.form->devicePixelRatio(), 2.0);
    EXPECT_EQ(window_.form->size(), QSize(570, 405));

    QProcess atScaleOne;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_SCALE_FACTOR"), QStringLiteral("1"));
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    atScaleOne.setProcessEnvironment(environment);
    atScaleOne.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--dump-geometry")});
    ASSERT_TRUE(atScaleOne.waitForFinished(30000));
    ASSERT_EQ(atScaleOne.exitStatus(), QProcess::NormalExit);
    ASSERT_EQ(atScaleOne.exitCode(), 0) << atScaleOne.readAllStandardError().toStdString();
    const QStringList expected =
        QString::fromUtf8(atScaleOne.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);

    const QStringList actual = Layout(window_);
    ASSERT_GT(expected.size(), 50);
    EXPECT_EQ(actual.size(), expected.size());
    for (qsizetype i = 0; i < std::min(actual.size(), expected.size()); ++i)
        EXPECT_EQ(Str(actual[i]), Str(expected[i])) << "at scale 2 compared with scale 1";
}

// How far apart two pictures of the same size are: the largest difference of one channel, compared
// premultiplied, which is how a pixmap holds its pixels. A round trip through premultiplied alpha moves
// a channel of a translucent pixel by a step or two; a different picture moves many by far more.
int LargestDifference(const QImage& a, const QImage& b) {
    const QImage left = a.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    const QImage right = b.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    int largest = 0;
    for (int y = 0; y < left.height(); ++y)
        for (int x = 0; x < left.width(); ++x) {
            const QRgb p = left.pixel(x, y);
            const QRgb q = right.pixel(x, y);
            for (int channel :
                 {qRed(p) - qRed(q), qGreen(p) - qGreen(q), qBlue(p) - qBlue(q), qAlpha(p) - qAlpha(q)})
                largest = std::max(largest, std::abs(channel));
        }
    return largest;
}

// At twice the scale an icon of n pixels is drawn from the 2n-pixel picture, not enlarged from the
// n-pixel one. The embedded pictures are the ones asked about: the theme is pointed at an empty folder,
// so an icon installed on the machine cannot stand in for them.
TEST(HighDpiIconTest, TheIconIsDrawnFromTheSizeTwiceAsLarge) {
    const QTemporaryDir noThemes;
    ASSERT_TRUE(noThemes.isValid());
    const QStringList themePaths = QIcon::themeSearchPaths();
    const QStringList fallbackPaths = QIcon::fallbackSearchPaths();
    QIcon::setThemeSearchPaths({noThemes.path()});
    QIcon::setFallbackSearchPaths({});
    const QIcon icon = ApplicationIcon();
    QIcon::setThemeSearchPaths(themePaths);
    QIcon::setFallbackSearchPaths(fallbackPaths);
    ASSERT_FALSE(icon.isNull());

    constexpr int kSamePicture = 3;
    for (int size : {16, 24, 32, 64, 128}) {
        SCOPED_TRACE(size);
        const QPixmap pixmap = icon.pixmap(QSize(size, size));
        EXPECT_EQ(pixmap.devicePixelRatio(), 2.0);
        ASSERT_EQ(pixmap.size(), QSize(2 * size, 2 * size));
        const QImage large(QStringLiteral(":/tarvimo-%1.png").arg(2 * size));
        ASSERT_EQ(large.size(), pixmap.size());
        EXPECT_LE(LargestDifference(pixmap.toImage(), large), kSamePicture) << "drawn from the large picture";

        // The comparison tells the pictures apart: the small one enlarged is far from the large one.
        const QImage small(QStringLiteral(":/tarvimo-%1.png").arg(size));
        if (!small.isNull()) {
            const QImage enlarged =
                small.scaled(large.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
            EXPECT_GT(LargestDifference(enlarged, large), 10 * kSamePicture);
            EXPECT_GT(LargestDifference(pixmap.toImage(), enlarged), 10 * kSamePicture);
        }
    }
}

// Saved under the build tree for a person to look at.
TEST_F(HighDpiTest, ScreenshotsAtScaleTwo) {
    for (QWidget* page : {window_.c.tsTraffic, window_.c.tsAbout}) {
        window_.ShowPage(page);
        const QPixmap shot = window_.form->grab();
        EXPECT_EQ(shot.devicePixelRatio(), 2.0);
        EXPECT_EQ(shot.size(), QSize(1140, 810));
        const QString path =
            QDir::current().filePath(page == window_.c.tsTraffic ? QStringLiteral("highdpi-traffic.png")
                                                                 : QStringLiteral("highdpi-about.png"));
        EXPECT_TRUE(shot.save(path)) << Str(path);
    }
}

} // namespace
} // namespace tarvimo::ui

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    const bool dump = argc > 1 && std::strcmp(argv[1], "--dump-geometry") == 0;
    if (!dump)
        qputenv("QT_SCALE_FACTOR", "2");
    QApplication app(argc, argv);
    if (dump) {
        tarvimo::ui::Window window;
        for (const QString& line : tarvimo::ui::Layout(window))
            std::printf("%s\n", qPrintable(line));
        return std::fflush(stdout) == 0 ? 0 : 1;
    }
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
