#include "PageLayouts.h"

#include "TrafficTabs.h"
#include "WindowFilters.h"
#include "WindowStyles.h"
#include "ui/shared/Fonts.h"
#include "ui/shared/Palette.h"
#include "ui/shared/WidgetHelpers.h"

#include <QFont>
#include <QFontMetrics>
#include <QFontMetricsF>
#include <QGroupBox>
#include <QHash>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QStyle>
#include <QVBoxLayout>

#include "traffic/TrafficUnit.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace tarvimo::ui {
namespace {

constexpr int kCaptionGap = 3; // between a field's caption and its top, and between captions in a row
constexpr int kCaptionHeight = 13;

// A read-only, flat field with its caption label above it. The label is the field's sibling (the
// field would clip a child), named after it.
QLineEdit* AddField(QWidget* parent, const char* name, const QString& caption, const QRect& place,
                    std::vector<QLabel*>* captionRow) {
    auto* field = Named(new QLineEdit(parent), name);
    field->setGeometry(place);
    field->setReadOnly(true);
    SetColor(field, QPalette::Base, clCream);

    QLabel* label = PlainLabel(caption, parent);
    label->setObjectName(field->objectName() + QStringLiteral("Label"));
    label->setBuddy(field);
    label->setGeometry(place.left(), place.top() - kCaptionGap - kCaptionHeight, label->sizeHint().width(),
                       kCaptionHeight);
    if (captionRow != nullptr)
        captionRow->push_back(label);
    return field;
}

void SetFieldFont(QLineEdit* field, const QFont& font, const QColor& text) {
    field->setFont(font);
    SetColor(field, QPalette::Text, text);
}

QLabel* CaptionOf(QWidget* field) {
    return field->parentWidget()->findChild<QLabel*>(field->objectName() + QStringLiteral("Label"),
                                                     Qt::FindDirectChildrenOnly);
}

// The window font is wider than the one the places were drawn for; a caption that would run into
// the next one in its row is condensed until it ends a gap before it.
void KeepCaptionsApart(std::vector<QLabel*> row) {
    std::sort(row.begin(), row.end(), [](const QLabel* a, const QLabel* b) { return a->x() < b->x(); });
    for (std::size_t i = 0; i + 1 < row.size(); ++i) {
        QLabel* label = row[i];
        const int room = row[i + 1]->x() - label->x() - kCaptionGap;
        if (label->width() <= room)
            continue;
        QFont font = label->font();
        for (int stretch = 99; stretch >= 70; --stretch) {
            font.setStretch(stretch);
            if (QFontMetrics(font).horizontalAdvance(label->text()) <= room)
                break;
        }
        label->setFont(font);
        label->resize(std::min(label->sizeHint().width(), room), kCaptionHeight);
    }
}

// Where a line edit draws its text: inside its frame, less the two-pixel margin Qt keeps on each
// side and the cursor's pixel after the text.
int TextRoom(const QLineEdit* field) {
    const int frame = field->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, field);
    const QMargins margins = field->textMargins();
    return field->width() - 2 * frame - margins.left() - margins.right() - 2 * 2 - 1;
}

// Condenses the field's font, when it must, until the widest of `texts` fits inside the field.
void CondenseToFit(QLineEdit* field, const QStringList& texts) {
    const auto widest = [&](const QFont& font) {
        const QFontMetricsF metrics(font);
        qreal width = 0;
        for (const QString& text : texts)
            width = std::max(width, metrics.horizontalAdvance(text));
        return width;
    };
    QFont font = field->font();
    if (widest(font) <= TextRoom(field))
        return;
    // A stretch counts from the normal width, not from the face's own: a narrow face asked for 100 comes
    // out widened. Its own width is where the condensing starts.
    int natural = font.stretch();
    if (natural == QFont::AnyStretch) {
        QFont normal = font;
        normal.setStretch(QFont::Unstretched);
        natural = qRound(100 * widest(font) / widest(normal));
    }
    for (int stretch = natural - 1; stretch >= 50; --stretch) {
        font.setStretch(stretch);
        if (widest(font) <= TextRoom(field))
            break;
    }
    field->setFont(font);
}

// A MAC address in the window font is wider than its field. The field keeps its place and size, and
// its text is condensed until the widest address of six bytes, one hex digit throughout, fits.
void FitMacAddresses(QLineEdit* field) {
    QStringList addresses;
    for (QChar digit : QStringLiteral("0123456789ABCDEF"))
        addresses.push_back(QStringList(6, QString(2, digit)).join(u'-'));
    CondenseToFit(field, addresses);
}

QString Text(const std::string& utf8) {
    return QString::fromStdString(utf8);
}

// The separators of the locales the window is used in, and of the present one.
std::vector<NumberSeparators> SeparatorsToFit() {
    std::vector<NumberSeparators> all;
    for (const QLocale& locale :
         {QLocale(QLocale::English, QLocale::UnitedStates), QLocale(QLocale::German, QLocale::Germany),
          QLocale(QLocale::French, QLocale::France), QLocale()})
        all.push_back({locale.groupSeparator().toStdString(), locale.decimalPoint().toStdString()});
    all.push_back({"\u00A0", ","}); // a no-break space, as older French data has it
    return all;
}

// The widest texts the byte and rate formatters give, up to 1,024.00 TB and 999.99 Tbps, in every
// separator style. The digits are tabular in the usual faces, but a few patterns cover those that are not.
QStringList WidestByteTexts() {
    QStringList texts;
    for (const NumberSeparators& separators : SeparatorsToFit()) {
        std::uint64_t unit = 1;
        for (int step = 0; step < 5; ++step, unit *= 1024) {
            for (std::uint64_t hundredths : {102399u, 102300u, 99999u, 88888u, 100000u})
                texts.push_back(Text(FormatBytes(hundredths * unit / 100, separators)));
            texts.push_back(Text(FormatBytes(unit * 1024 - 1, separators)));
        }
    }
    return texts;
}

QStringList WidestRateTexts() {
    QStringList texts{QStringLiteral("unknown")};
    for (const NumberSeparators& separators : SeparatorsToFit()) {
        std::uint64_t unit = 1;
        for (int step = 0; step < 5; ++step, unit *= 1000) {
            for (std::uint64_t hundredths : {99999u, 88888u, 100000u})
                texts.push_back(Text(FormatBitRate(hundredths * unit / 100, separators)));
            if (step < 4)
                texts.push_back(Text(FormatBitRate(unit * 1000 - 1, separators)));
        }
    }
    return texts;
}

// A screen reader knows a field by its caption; where captions repeat, the group's title comes first.
void NameFieldsForScreenReaders(QWidget* area) {
    const QList<QLineEdit*> fields = area->findChildren<QLineEdit*>();
    QHash<QString, int> uses;
    for (QLineEdit* field : fields)
        ++uses[CaptionOf(field)->text()];
    for (QLineEdit* field : fields) {
        const QString caption = CaptionOf(field)->text();
        const auto* group = qobject_cast<const QGroupBox*>(field->parentWidget());
        field->setAccessibleName(uses.value(caption) > 1 && group != nullptr ? group->title() + u' ' + caption
                                                                             : caption);
    }
}

QGroupBox* AddGroup(QWidget* parent, const char* name, const QString& title, const QRect& place) {
    auto* group = Named(new QGroupBox(title, parent), name);
    group->setGeometry(place);
    return group;
}

// The olive area over the interface tabs, both filling the page.
void AddAreaAndTabs(TMainFormControls& c) {
    c.GroupBox = Named(new QGroupBox(c.tsTraffic), "GroupBox");
    c.GroupBox->setGeometry(0, 0, 552, 300);
    FillWith(c.GroupBox, clOlive);

    c.TrafficTabs = Named(new TrafficTabs(c.tsTraffic), "TrafficTabs");
    c.TrafficTabs->setGeometry(0, 300, 552, 21);
    c.TrafficTabs->setFixedHeight(21);
    c.TrafficTabs->setFont(MsSansSerif());
    for (const QString& caption : {QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("3")})
        c.TrafficTabs->addTab(caption, nullptr);
    c.TrafficTabs->setTabIndex(0);

    auto* pageLayout = new QVBoxLayout(c.tsTraffic);
    pageLayout->setContentsMargins(0, 0, 0, 0);
    pageLayout->setSpacing(0);
    pageLayout->addWidget(c.GroupBox, 1);
    pageLayout->addWidget(c.TrafficTabs);
}

// The adapter's row, the three groups under it and the status line, created in their tab order: the
// adapter's description and MAC address, the groups, the status line, then the speed.
void AddAdapterRowAndGroups(TMainFormControls& c, EdgeKeeper* keeper) {
    QWidget* box = c.GroupBox;
    std::vector<QLabel*> topRow;
    c.ledAdapterDescription = AddField(box, "ledAdapterDescription", QStringLiteral("Adapter description"),
                                       QRect(8, 32, 351, 19), &topRow);
    keeper->Keep(c.ledAdapterDescription, EdgeKeeper::Hold::LeftAndRight);
    c.ledMACAddress =
        AddField(box, "ledMACAddress", QStringLiteral("MAC Address"), QRect(365, 32, 103, 19), &topRow);

    c.gbIN = AddGroup(box, "gbIN", QStringLiteral("IN (download)"), QRect(8, 124, 457, 61));
    FillWith(c.gbIN, ButtonFace());
    c.gbOUT = AddGroup(box, "gbOUT", QStringLiteral("OUT (upload)"), QRect(8, 188, 457, 61));
    c.gbTime = AddGroup(box, "gbTime", QStringLiteral("From last reset:"), QRect(8, 60, 457, 61));

    c.StatusText = Named(PlainLabel(QStringLiteral("StatusText"), box), "StatusText");
    c.StatusText->setGeometry(2, 281, 548, 17);
    c.StatusText->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    FillWith(c.StatusText, clCream);
    keeper->Keep(c.StatusText, EdgeKeeper::Hold::Bottom);

    c.ledSpeed = AddField(box, "ledSpeed", QStringLiteral("Speed"), QRect(472, 32, 73, 19), &topRow);
    SetFieldFont(c.ledSpeed, NarrowFigureFont(), SystemWindowText());
    for (QLineEdit* field : {c.ledMACAddress, c.ledSpeed}) {
        keeper->Keep(field, EdgeKeeper::Hold::Right);
        keeper->Keep(CaptionOf(field), EdgeKeeper::Hold::Right);
    }
    KeepCaptionsApart(topRow);
}

void AddTimeFields(TMainFormControls& c) {
    std::vector<QLabel*> timeRow;
    c.ledStartedAt =
        AddField(c.gbTime, "ledStartedAt", QStringLiteral("Started at"), QRect(8, 32, 141, 19), &timeRow);
    c.ledActiveFor =
        AddField(c.gbTime, "ledActiveFor", QStringLiteral("Duration"), QRect(156, 32, 113, 19), &timeRow);
    KeepCaptionsApart(timeRow);
    for (QLineEdit* field : {c.ledStartedAt, c.ledActiveFor})
        SetFieldFont(field, NarrowFigureFont(), clGreen);
}

// One direction's four figures in its group. Left to right the fields read per second, peak, average,
// total; their tab order runs per second, average, peak, total.
struct FigureFields {
    QLineEdit** perSecond;
    QLineEdit** average;
    QLineEdit** peak;
    QLineEdit** total;
    const char* names[4];
};

void AddFigureFields(QGroupBox* group, const FigureFields& f, const QColor& text) {
    std::vector<QLabel*> row;
    *f.perSecond =
        AddField(group, f.names[0], QStringLiteral("Traffic / second"), QRect(8, 32, 85, 19), &row);
    *f.average =
        AddField(group, f.names[1], QStringLiteral("Average / second"), QRect(184, 32, 85, 19), &row);
    *f.peak = AddField(group, f.names[2], QStringLiteral("Peak / second"), QRect(96, 32, 85, 19), &row);
    *f.total = AddField(group, f.names[3], QStringLiteral("TOTAL"), QRect(276, 32, 65, 19), &row);
    KeepCaptionsApart(row);
    for (QLineEdit* field : {*f.perSecond, *f.average, *f.peak, *f.total})
        SetFieldFont(field, NarrowFigureFont(), text);
}

// The area takes no input and draws its fields and groups in the detail view's style.
void StyleArea(TMainFormControls& c) {
    // Created after the area it serves, so it outlives every control that uses it.
    auto* style = new DetailViewStyle;
    style->setParent(c.tsTraffic);
    auto* blocker = new InputBlocker(c.GroupBox);
    QList<QWidget*> area = c.GroupBox->findChildren<QWidget*>();
    area.prepend(c.GroupBox);
    for (QWidget* widget : area) {
        widget->setFocusPolicy(Qt::NoFocus);
        widget->installEventFilter(blocker);
        if (qobject_cast<QLineEdit*>(widget) != nullptr || qobject_cast<QGroupBox*>(widget) != nullptr)
            widget->setStyle(style);
    }
}

// Measured with the frame the style gives them.
void FitFigures(TMainFormControls& c) {
    FitMacAddresses(c.ledMACAddress);
    CondenseToFit(c.ledSpeed, WidestRateTexts());
    const QStringList bytes = WidestByteTexts();
    for (QLineEdit* field : {c.ledOctInSec, c.ledPeakINSec, c.ledAvgINSec, c.ledTotalIN, c.ledOctOUTSec,
                             c.ledPeakOUTSec, c.ledAvgOUTSec, c.ledTotalOUT})
        CondenseToFit(field, bytes);
}

} // namespace

void BuildDetailView(TMainFormControls& c) {
    AddAreaAndTabs(c);
    AddAdapterRowAndGroups(c, new EdgeKeeper(c.GroupBox));
    AddTimeFields(c);
    AddFigureFields(c.gbIN,
                    {&c.ledOctInSec,
                     &c.ledAvgINSec,
                     &c.ledPeakINSec,
                     &c.ledTotalIN,
                     {"ledOctInSec", "ledAvgINSec", "ledPeakINSec", "ledTotalIN"}},
                    clRed);
    AddFigureFields(c.gbOUT,
                    {&c.ledOctOUTSec,
                     &c.ledAvgOUTSec,
                     &c.ledPeakOUTSec,
                     &c.ledTotalOUT,
                     {"ledOctOUTSec", "ledAvgOUTSec", "ledPeakOUTSec", "ledTotalOUT"}},
                    clBlue);
    StyleArea(c);
    FitFigures(c);

    NameFieldsForScreenReaders(c.GroupBox);
    c.GroupBox->setAccessibleName(QStringLiteral("Traffic details"));
    c.StatusText->setAccessibleDescription(QStringLiteral("State of the interface shown"));
}

} // namespace tarvimo::ui
