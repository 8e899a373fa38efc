// Every figure of the detail view shows whole in its field, in the separators of English, German and
// French, and every field shows its four border lines. ctest runs this at scales 1, 1.5 and 2
// (QT_SCALE_FACTOR). Widths are measured with the font each field actually got, so the test means the
// same whichever faces the machine has.
#include "tests/support/ScriptedInterfaceSource.h"
#include "traffic/TrafficUnit.h"
#include "ui/window/MainFormUnit.h"
#include "ui/window/StartedAtText.h"
#include "ui/window/TrafficTabs.h"

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QFontInfo>
#include <QFontMetricsF>
#include <QGroupBox>
#include <QImage>
#include <QLineEdit>
#include <QPixmap>
#include <QScreen>
#include <QStyle>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace tarvimo::ui {
namespace {

using testing::MakeIfRow;
using testing::ScriptedInterfaceSource;

std::string Str(const QString& text) {
    return text.toStdString();
}

const QLocale kLocales[] = {QLocale(QLocale::English, QLocale::UnitedStates),
                            QLocale(QLocale::German, QLocale::Germany),
                            QLocale(QLocale::French, QLocale::France)};

NumberSeparators SeparatorsOf(const QLocale& locale) {
    return {locale.groupSeparator().toStdString(), locale.decimalPoint().toStdString()};
}

// Where a line edit draws its text: inside its frame, less Qt's margin of two pixels on each side and
// the cursor's pixel after the text.
qreal Room(const QLineEdit* field) {
    const int frame = field->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, field);
    return field->width() - 2 * frame - field->textMargins().left() - field->textMargins().right() - 2 * 2 -
           1;
}

// The longest texts of each kind: bytes up to 1,024.00 TB and rates up to 999.99 Tbps, with every
// integer part from 1,000 up and a few digit patterns below, so that no face's wider digit escapes.
QStringList ByteTexts(const QLocale& locale) {
    QStringList texts;
    std::uint64_t unit = 1;
    for (int step = 0; step < 5; ++step, unit *= 1024) {
        for (std::uint64_t whole = 1000; whole < 1024; ++whole)
            for (std::uint64_t hundredths : {0u, 88u, 99u})
                texts.push_back(QString::fromStdString(
                    FormatBytes((whole * 100 + hundredths) * unit / 100, SeparatorsOf(locale))));
        for (std::uint64_t whole : {888u, 999u})
            texts.push_back(
                QString::fromStdString(FormatBytes(whole * unit + unit * 88 / 100, SeparatorsOf(locale))));
        texts.push_back(QString::fromStdString(FormatBytes(unit * 1024 - 1, SeparatorsOf(locale))));
    }
    return texts;
}

QStringList RateTexts(const QLocale& locale) {
    QStringList texts{QStringLiteral("unknown")};
    std::uint64_t unit = 1;
    for (int step = 0; step < 5; ++step, unit *= 1000) {
        for (std::uint64_t whole : {100u, 888u, 999u})
            for (std::uint64_t hundredths : {0u, 88u, 99u})
                texts.push_back(QString::fromStdString(
                    FormatBitRate((whole * 100 + hundredths) * unit / 100, SeparatorsOf(locale))));
        if (step < 4) // 999.999 of a unit rounds up to 1,000.00 of it
            texts.push_back(QString::fromStdString(FormatBitRate(unit * 1000 - 1, SeparatorsOf(locale))));
    }
    return texts;
}

QStringList StartTexts(const QLocale& locale) {
    QStringList texts;
    for (const QDateTime& when : {QDateTime(QDate(2025, 12, 28), QTime(22, 58, 58)),
                                  QDateTime(QDate(2028, 11, 30), QTime(10, 48, 48)),
                                  QDateTime(QDate(2029, 9, 29), QTime(20, 59, 59))})
        texts.push_back(
            StartedAtText(TimePoint(std::chrono::milliseconds(when.toMSecsSinceEpoch())), locale));
    return texts;
}

// The duration counts 32-bit seconds; the widest text it can reach.
QStringList DurationTexts(const QLocale&) {
    return {QStringLiteral("1193046:28:15"), QStringLiteral("888:58:58")};
}

class FiguresFitTest : public ::testing::Test {
protected:
    FiguresFitTest() {
        source_.addrTable = TMibIPAddrArray{{testing::Ipv4(198, 19, 10, 20), 1}};
        form_ = std::make_unique<TMainForm>(source_, [this] { return now_; });
        form_->Timer()->stop();
    }
    ~FiguresFitTest() override {
        form_.reset();
        QLocale::setDefault(saved_);
    }

    const TMainFormControls& C() const { return form_->Controls(); }

    void Settle() {
        for (int i = 0; i < 5; ++i)
            QApplication::processEvents();
    }

    // A link of 999.99 Tbps that moved 1,023.99 MB in the last second and 1,023.99 TB in all, and
    // sent 1,023.99 KB in the last second and 1,023.99 GB in all.
    void ShowLargestFigures() {
        constexpr std::uint64_t kKB = 1024, kGB = kKB * kKB * kKB, kTB = kGB * kKB;
        const std::uint64_t rxSecond = 102399 * kKB * kKB / 100, rxAll = 102399 * kTB / 100;
        const std::uint64_t txSecond = 102399 * kKB / 100, txAll = 102399 * kGB / 100;
        const std::uint64_t speed = 999'990'000'000'000;
        const auto row = [&](std::uint64_t in, std::uint64_t out) {
            return MakeIfRow({.index = 1,
                              .in = in,
                              .out = out,
                              .speed = speed,
                              .descr = "eth0 - Fast link",
                              .mac = {0x0A, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF}});
        };
        for (const MIB_IFROW& r : {row(0, 0), row(rxAll - rxSecond, txAll - txSecond), row(rxAll, txAll)}) {
            source_.PushTable({r});
            form_->PollInterfaces();
        }
    }

    QLocale saved_;
    TimePoint now_ = TimePoint(
        std::chrono::milliseconds(QDateTime(QDate(2025, 12, 28), QTime(22, 58, 58)).toMSecsSinceEpoch()));
    ScriptedInterfaceSource source_;
    std::unique_ptr<TMainForm> form_;
};

TEST_F(FiguresFitTest, TheLongestTextOfEveryFieldFitsInEveryLocale) {
    using Texts = QStringList (*)(const QLocale&);
    const struct {
        QLineEdit* field;
        Texts texts;
    } table[] = {
        {C().ledSpeed, RateTexts},     {C().ledStartedAt, StartTexts}, {C().ledActiveFor, DurationTexts},
        {C().ledOctInSec, ByteTexts},  {C().ledPeakINSec, ByteTexts},  {C().ledAvgINSec, ByteTexts},
        {C().ledTotalIN, ByteTexts},   {C().ledOctOUTSec, ByteTexts},  {C().ledPeakOUTSec, ByteTexts},
        {C().ledAvgOUTSec, ByteTexts}, {C().ledTotalOUT, ByteTexts},
    };
    const qreal scale = form_->devicePixelRatioF();
    for (const auto& row : table) {
        const QFontMetricsF metrics(row.field->font());
        const QString face = QFontInfo(row.field->font()).family();
        for (const QLocale& locale : kLocales) {
            for (const QString& text : row.texts(locale)) {
                EXPECT_LE(metrics.horizontalAdvance(text), Room(row.field))
                    << Str(row.field->objectName()) << " in " << Str(locale.name()) << " at scale " << scale
                    << ": \"" << Str(text) << "\" in " << Str(face);
            }
        }
    }
}

// What the window itself writes, in each locale: the largest figures reach their fields whole.
TEST_F(FiguresFitTest, TheWindowShowsTheLargestFiguresWhole) {
    form_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form_.get()));
    for (const QLocale& locale : kLocales) {
        QLocale::setDefault(locale);
        ShowLargestFigures();
        Settle();
        SCOPED_TRACE(Str(locale.name()));
        EXPECT_EQ(C().ledTotalIN->text(),
                  QString::fromStdString(FormatBytes(102399ull * (1ull << 40) / 100, SeparatorsOf(locale))));
        for (QLineEdit* field : C().GroupBox->findChildren<QLineEdit*>()) {
            if (field == C().ledAdapterDescription || field == C().ledMACAddress)
                continue;
            EXPECT_FALSE(field->text().isEmpty()) << Str(field->objectName());
            EXPECT_LE(QFontMetricsF(field->font()).horizontalAdvance(field->text()), Room(field))
                << Str(field->objectName()) << ": \"" << Str(field->text()) << '"';
        }

        // For a person to look at: under the build tree, or where TARVIMO_SHOTS_DIR says. On a real X
        // server the picture is what the server shows.
        QPixmap shot;
        if (QGuiApplication::platformName() == QLatin1String("xcb") && form_->screen() != nullptr)
            shot = form_->screen()->grabWindow(form_->winId());
        else
            shot = form_->grab();
        const QString dir = qEnvironmentVariableIsSet("TARVIMO_SHOTS_DIR")
                                ? qEnvironmentVariable("TARVIMO_SHOTS_DIR")
                                : QDir::currentPath();
        const QString name = QStringLiteral("figures-%1-x%2.png")
                                 .arg(locale.name(), QString::number(form_->devicePixelRatioF()));
        EXPECT_TRUE(shot.save(QDir(dir).filePath(name))) << Str(name);
        form_->ForgetAllRecords();
    }
}

// Whether a row or column of device pixels is drawn in the border's dark colour along most of its length.
bool IsLine(const QImage& image, QPoint from, QPoint step, int length) {
    int dark = 0;
    for (int i = 0; i < length; ++i) {
        const QPoint p = from + i * step;
        dark += image.rect().contains(p) && qGray(image.pixel(p)) < 128 ? 1 : 0;
    }
    return dark * 10 >= length * 9;
}

// Each border of a field is a line of at least one device pixel, whatever the scale: at 1.5 a line
// drawn with a pen along the top and the left edge fell between pixels.
TEST_F(FiguresFitTest, EveryFieldShowsAllFourBorderLines) {
    form_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form_.get()));
    Settle();
    const QImage shot = form_->grab().toImage();
    const qreal scale = shot.devicePixelRatio();
    for (const QLineEdit* field : C().GroupBox->findChildren<QLineEdit*>()) {
        SCOPED_TRACE(Str(field->objectName()));
        const QRect place(field->mapTo(form_.get(), QPoint(0, 0)), field->size());
        // The device pixels that the one-pixel line along each edge covers.
        const auto first = [&](int logical) {
            return int(std::floor(logical * scale));
        };
        const auto last = [&](int logical) {
            return int(std::ceil((logical + 1) * scale)) - 1;
        };
        const int left = first(place.left()), right = last(place.right());
        const int top = first(place.top()), bottom = last(place.bottom());
        const int inner = int(std::floor((place.width() - 4) * scale)),
                  innerHeight = int(std::floor((place.height() - 4) * scale));
        const int across = int(std::ceil((place.left() + 2) * scale)),
                  down = int(std::ceil((place.top() + 2) * scale));
        const auto anyLine = [&](int from, int to, bool horizontal) {
            for (int at = from; at <= to; ++at) {
                if (horizontal ? IsLine(shot, QPoint(across, at), QPoint(1, 0), inner)
                               : IsLine(shot, QPoint(at, down), QPoint(0, 1), innerHeight))
                    return true;
            }
            return false;
        };
        EXPECT_TRUE(anyLine(top, last(place.top()), true)) << "top";
        EXPECT_TRUE(anyLine(first(place.bottom()), bottom, true)) << "bottom";
        EXPECT_TRUE(anyLine(left, last(place.left()), false)) << "left";
        EXPECT_TRUE(anyLine(first(place.right()), right, false)) << "right";
    }
}

} // namespace
} // namespace tarvimo::ui
