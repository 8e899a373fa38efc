#include "MainFormLayout.h"

#include "Accessibility.h"
#include "ClickableLabel.h"
#include "TrafficTabs.h"
#include "ui/history/HistoryPage.h"
#include "ui/programs/ProgramsPage.h"
#include "ui/settings/SettingsPage.h"
#include "ui/shared/Palette.h"
#include "ui/shared/WidgetHelpers.h"

#include <QApplication>
#include <QCheckBox>
#include <QEvent>
#include <QFont>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QFontMetricsF>
#include <QFrame>
#include <QGroupBox>
#include <QHash>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPainter>
#include <QPixmap>
#include <QPointer>
#include <QProxyStyle>
#include <QPushButton>
#include <QStyle>
#include <QStyleOption>
#include <QTabWidget>
#include <QVBoxLayout>
#include <qdrawutil.h>

#include "traffic/TrafficUnit.h"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <string>
#include <vector>

namespace tarvimo::ui {
namespace {

QColor ButtonFace() {
    return QApplication::palette().color(QPalette::Button);
}
QColor SystemWindowText() {
    return QApplication::palette().color(QPalette::WindowText);
}

constexpr int kWindowFontPixels = 11; // text height 13, which every place and size below assumes
constexpr int kPageInset = 4;         // page area of the page control inside its pane
constexpr int kCaptionGap = 3;        // between a field's caption and its top, and between captions in a row
constexpr int kCaptionHeight = 13;
constexpr int kGroupCaptionLeft = 8;

void SetColor(QWidget* widget, QPalette::ColorRole role, const QColor& color) {
    QPalette palette = widget->palette();
    palette.setColor(role, color);
    widget->setPalette(palette);
}

void FillWith(QWidget* widget, const QColor& color) {
    SetColor(widget, QPalette::Window, color);
    widget->setAutoFillBackground(true);
}

// The platform's bevel shadow is about as light as clMedGray and would vanish on it; bevels there
// take the classic button shadow.
void FillWithBevelled(QWidget* widget, const QColor& color) {
    FillWith(widget, color);
    SetColor(widget, QPalette::Dark, clGray);
}

// Fonts of the original desktop that Linux lacks. Requested by name so a system that has them uses
// them; otherwise the nearest sans-serif family stands in at the same pixel size.
void RegisterSubstitutes() {
    const QStringList sans{QStringLiteral("DejaVu Sans"), QStringLiteral("Liberation Sans"),
                           QStringLiteral("Nimbus Sans"), QStringLiteral("Arial"),
                           QStringLiteral("FreeSans")};
    QFont::insertSubstitutions(QStringLiteral("MS Sans Serif"), sans);
    QFont::insertSubstitutions(QStringLiteral("Tahoma"), sans);
}

QFont RequestedFont(const QString& family, int pixels, bool bold = false) {
    QFont font(family);
    font.setPixelSize(pixels);
    if (bold)
        font.setBold(true);
    return font;
}

QFont MsSansSerif() {
    return RequestedFont(QStringLiteral("MS Sans Serif"), 11);
}

// Keeps children at their distances from the right and bottom edges of their parent when the parent
// is resized: right-anchored controls move, left-and-right ones stretch, bottom-docked ones stay along
// the bottom of the parent's inner area.
class EdgeKeeper : public QObject {
public:
    enum class Hold { Right, LeftAndRight, Bottom };

    explicit EdgeKeeper(QWidget* parent) : QObject(parent), parent_(parent) {
        parent->installEventFilter(this);
    }

    // Distances are taken from the child's present place in the parent's present size.
    void hold(QWidget* child, Hold how) {
        const QRect place = child->geometry();
        entries_.push_back(
            {child, how, parent_->width() - (place.right() + 1), parent_->height() - (place.bottom() + 1)});
    }

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == parent_ && event->type() == QEvent::Resize)
            follow();
        return false;
    }

private:
    struct Entry {
        QPointer<QWidget> child;
        Hold how;
        int right;
        int bottom;
    };

    void follow() {
        const int width = parent_->width();
        const int height = parent_->height();
        for (const Entry& entry : entries_) {
            if (!entry.child)
                continue;
            QRect place = entry.child->geometry();
            switch (entry.how) {
            case Hold::Right:
                place.moveLeft(width - entry.right - place.width());
                break;
            case Hold::LeftAndRight:
                place.setRight(width - entry.right - 1);
                break;
            case Hold::Bottom:
                place.setRight(width - entry.right - 1);
                place.moveTop(height - entry.bottom - place.height());
                break;
            }
            entry.child->setGeometry(place);
        }
    }

    QWidget* parent_;
    std::vector<Entry> entries_;
};

// The detail view only displays: its controls take no mouse input, so no field can be focused,
// selected, scrolled or given a context menu. Tooltips still pass. Disabling the area would do the
// same but grey the coloured figures.
class InputBlocker : public QObject {
public:
    using QObject::QObject;

    bool eventFilter(QObject*, QEvent* event) override {
        switch (event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::Wheel:
        case QEvent::ContextMenu:
            return true;
        default:
            return false;
        }
    }
};

// Pages of the page control sit inside its pane with an even inset on the left, right and bottom,
// just below the pane's top line, whatever inset the base style uses.
class PageAreaStyle : public QProxyStyle {
public:
    QRect subElementRect(SubElement element, const QStyleOption* option,
                         const QWidget* widget) const override {
        if (element != SE_TabWidgetTabContents)
            return QProxyStyle::subElementRect(element, option, widget);
        const QRect pane = QProxyStyle::subElementRect(SE_TabWidgetTabPane, option, widget);
        return pane.adjusted(kPageInset, 1, -kPageInset, -kPageInset);
    }
};

// The detail view's classic look: flat fields with a one-pixel border and etched group frames, both
// in the palette's colours, so nothing tints the olive area or the cream fields.
class DetailViewStyle : public QProxyStyle {
public:
    int pixelMetric(PixelMetric metric, const QStyleOption* option, const QWidget* widget) const override {
        if (metric == PM_DefaultFrameWidth && qobject_cast<const QLineEdit*>(widget) != nullptr)
            return 1;
        return QProxyStyle::pixelMetric(metric, option, widget);
    }

    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget) const override {
        switch (element) {
        case PE_PanelLineEdit: {
            painter->fillRect(option->rect, option->palette.brush(QPalette::Base));
            const auto* frame = qstyleoption_cast<const QStyleOptionFrame*>(option);
            if (frame == nullptr || frame->lineWidth <= 0)
                return;
            [[fallthrough]];
        }
        case PE_FrameLineEdit: {
            // Filled strips rather than a pen: at a fractional scale a one-pixel line along the top and
            // left edges falls between device pixels and vanishes.
            const QRect r = option->rect;
            const QBrush shadow = option->palette.brush(QPalette::Shadow);
            painter->fillRect(QRect(r.left(), r.top(), r.width(), 1), shadow);
            painter->fillRect(QRect(r.left(), r.bottom(), r.width(), 1), shadow);
            painter->fillRect(QRect(r.left(), r.top(), 1, r.height()), shadow);
            painter->fillRect(QRect(r.right(), r.top(), 1, r.height()), shadow);
            return;
        }
        default:
            QProxyStyle::drawPrimitive(element, option, painter, widget);
        }
    }

    // The etched frame runs through the middle of the caption's line, which the caption interrupts.
    void drawComplexControl(ComplexControl control, const QStyleOptionComplex* option, QPainter* painter,
                            const QWidget* widget) const override {
        const auto* group = qstyleoption_cast<const QStyleOptionGroupBox*>(option);
        if (control != CC_GroupBox || group == nullptr) {
            QProxyStyle::drawComplexControl(control, option, painter, widget);
            return;
        }
        const int textHeight = group->fontMetrics.height();
        QRect frame = group->rect;
        frame.setTop(textHeight / 2 - 1);
        qDrawShadeRect(painter, frame, group->palette, true, 1, 0);
        if (group->text.isEmpty())
            return;
        const QRect caption(kGroupCaptionLeft, 0, group->fontMetrics.horizontalAdvance(group->text),
                            textHeight);
        painter->fillRect(caption, group->palette.brush(QPalette::Window));
        drawItemText(painter, caption, Qt::AlignLeft | Qt::AlignVCenter, group->palette,
                     (group->state & State_Enabled) != 0, group->text, QPalette::WindowText);
    }
};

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

// The fields of figures were drawn for a face whose digits are narrower than those of the sans-serif
// faces here: "1,023.99 MB" must fit a TOTAL field of 65 pixels. A narrow face keeps the size and the
// shapes; without one the regular face is condensed as far as the figures need.
QFont FigureFont() {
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

QPushButton* AddButton(QWidget* parent, const char* name, const QString& caption, const QRect& place) {
    auto* button = Named(new QPushButton(caption, parent), name);
    button->setGeometry(place);
    return button;
}

void BuildAboutPage(TMainFormControls& c) {
    c.Panel3 = Named(new Panel(c.tsAbout), "Panel3");
    c.Panel3->setGeometry(0, 0, 552, 321);
    // Lowered outer and raised inner bevel of one pixel each: a groove.
    c.Panel3->setFrameStyle(QFrame::Box | QFrame::Sunken);
    c.Panel3->setLineWidth(1);
    c.Panel3->setMidLineWidth(0);
    FillWithBevelled(c.Panel3, clMedGray);
    auto* pageLayout = new QVBoxLayout(c.tsAbout);
    pageLayout->setContentsMargins(0, 0, 0, 0);
    pageLayout->setSpacing(0);
    pageLayout->addWidget(c.Panel3);

    auto* keeper = new EdgeKeeper(c.Panel3);

    c.ProductName =
        Named(PlainLabel(QStringLiteral("About: wie schnell ist die WIFI oder LAN Verbindung"), c.Panel3),
              "ProductName");
    c.ProductName->setGeometry(35, 16, 480, 16);
    c.ProductName->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    c.ProductName->setFont(RequestedFont(QStringLiteral("Tahoma"), 13, true));
    SetColor(c.ProductName, QPalette::WindowText, clMaroon);
    keeper->hold(c.ProductName, EdgeKeeper::Hold::LeftAndRight);

    c.ProgramIcon = Named(new ClickableLabel(c.Panel3), "ProgramIcon");
    const QPixmap picture(QStringLiteral(":/about.jpg"));
    c.ProgramIcon->setPixmap(picture);
    c.ProgramIcon->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    c.ProgramIcon->setGeometry(QRect(QPoint(143, 46), picture.isNull() ? QSize(203, 156) : picture.size()));
    c.ProgramIcon->setAccessibleName(QStringLiteral("Tarvimo"));
    c.ProgramIcon->setAccessibleDescription(QStringLiteral("The program's picture"));
    keeper->hold(c.ProgramIcon, EdgeKeeper::Hold::LeftAndRight);

    c.Label3 =
        Named(PlainLabel(QStringLiteral("Tarvimo is a network analytic tool that examines local area network "
                                        "usage and provides a display of upload and download statistics. The "
                                        "main puropse of the application is monitoring (and counting) the IP "
                                        "traffic between your local area network (LAN) and Internet."),
                         c.Panel3),
              "Label3");
    c.Label3->setGeometry(71, 223, 444, 73);
    c.Label3->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    c.Label3->setWordWrap(true);
    keeper->hold(c.Label3, EdgeKeeper::Hold::LeftAndRight);

    c.StaticText1 = Named(new LinkLabel(c.Panel3), "StaticText1");
    c.StaticText1->setTextFormat(Qt::PlainText);
    c.StaticText1->setText(QStringLiteral("geändert noch 2015 test "));
    c.StaticText1->setGeometry(2, 302, 548, 17);
    c.StaticText1->setAlignment(Qt::AlignCenter);
    c.StaticText1->setFont(RequestedFont(QStringLiteral("Tahoma"), 11));
    SetColor(c.StaticText1, QPalette::WindowText, clBlue);
    c.StaticText1->setCursor(Qt::PointingHandCursor);
    c.StaticText1->setToolTip(QStringLiteral("Send an email to "));
    c.StaticText1->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    c.StaticText1->setLineWidth(1);
    keeper->hold(c.StaticText1, EdgeKeeper::Hold::Bottom);
}

void BuildDetailView(TMainFormControls& c) {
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

    QWidget* box = c.GroupBox;
    auto* keeper = new EdgeKeeper(c.GroupBox);

    // Created in their tab order.
    std::vector<QLabel*> topRow;
    c.ledAdapterDescription = AddField(box, "ledAdapterDescription", QStringLiteral("Adapter description"),
                                       QRect(8, 32, 351, 19), &topRow);
    keeper->hold(c.ledAdapterDescription, EdgeKeeper::Hold::LeftAndRight);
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
    keeper->hold(c.StatusText, EdgeKeeper::Hold::Bottom);

    c.ledSpeed = AddField(box, "ledSpeed", QStringLiteral("Speed"), QRect(472, 32, 73, 19), &topRow);
    SetFieldFont(c.ledSpeed, FigureFont(), SystemWindowText());
    for (QLineEdit* field : {c.ledMACAddress, c.ledSpeed}) {
        keeper->hold(field, EdgeKeeper::Hold::Right);
        keeper->hold(CaptionOf(field), EdgeKeeper::Hold::Right);
    }
    KeepCaptionsApart(topRow);

    std::vector<QLabel*> timeRow;
    c.ledStartedAt =
        AddField(c.gbTime, "ledStartedAt", QStringLiteral("Started at"), QRect(8, 32, 141, 19), &timeRow);
    c.ledActiveFor =
        AddField(c.gbTime, "ledActiveFor", QStringLiteral("Duration"), QRect(156, 32, 113, 19), &timeRow);
    KeepCaptionsApart(timeRow);
    for (QLineEdit* field : {c.ledStartedAt, c.ledActiveFor})
        SetFieldFont(field, FigureFont(), clGreen);

    // Left to right the groups read per second, peak, average, total; their tab order runs per
    // second, average, peak, total.
    struct Figures {
        QGroupBox* group;
        QLineEdit** perSecond;
        QLineEdit** average;
        QLineEdit** peak;
        QLineEdit** total;
        const char* names[4];
        QColor text;
    };
    const Figures figures[] = {
        {c.gbIN,
         &c.ledOctInSec,
         &c.ledAvgINSec,
         &c.ledPeakINSec,
         &c.ledTotalIN,
         {"ledOctInSec", "ledAvgINSec", "ledPeakINSec", "ledTotalIN"},
         clRed},
        {c.gbOUT,
         &c.ledOctOUTSec,
         &c.ledAvgOUTSec,
         &c.ledPeakOUTSec,
         &c.ledTotalOUT,
         {"ledOctOUTSec", "ledAvgOUTSec", "ledPeakOUTSec", "ledTotalOUT"},
         clBlue},
    };
    for (const Figures& f : figures) {
        std::vector<QLabel*> row;
        *f.perSecond =
            AddField(f.group, f.names[0], QStringLiteral("Traffic / second"), QRect(8, 32, 85, 19), &row);
        *f.average =
            AddField(f.group, f.names[1], QStringLiteral("Average / second"), QRect(184, 32, 85, 19), &row);
        *f.peak = AddField(f.group, f.names[2], QStringLiteral("Peak / second"), QRect(96, 32, 85, 19), &row);
        *f.total = AddField(f.group, f.names[3], QStringLiteral("TOTAL"), QRect(276, 32, 65, 19), &row);
        KeepCaptionsApart(row);
        for (QLineEdit* field : {*f.perSecond, *f.average, *f.peak, *f.total})
            SetFieldFont(field, FigureFont(), f.text);
    }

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
    // Measured with the frame the style gives them.
    FitMacAddresses(c.ledMACAddress);
    CondenseToFit(c.ledSpeed, WidestRateTexts());
    const QStringList bytes = WidestByteTexts();
    for (QLineEdit* field : {c.ledOctInSec, c.ledPeakINSec, c.ledAvgINSec, c.ledTotalIN, c.ledOctOUTSec,
                             c.ledPeakOUTSec, c.ledAvgOUTSec, c.ledTotalOUT})
        CondenseToFit(field, bytes);

    NameFieldsForScreenReaders(c.GroupBox);
    c.GroupBox->setAccessibleName(QStringLiteral("Traffic details"));
    c.StatusText->setAccessibleDescription(QStringLiteral("State of the interface shown"));
}

void BuildBottomPanel(TMainFormControls& c) {
    QWidget* panel = c.pnlBottom;
    // Created in their tab order.
    c.ExitButton = AddButton(panel, "ExitButton", QStringLiteral("Exit"), QRect(487, 8, 76, 31));
    // A focused button takes Enter itself; Exit is the window's default. Exit has no auto-default,
    // which would drop its default state whenever it lost the focus.
    c.ExitButton->setDefault(true);
    c.UnFreezeButton = AddButton(panel, "UnFreezeButton", QStringLiteral("Unfreeze"), QRect(80, 6, 65, 35));
    c.FreezeButton = AddButton(panel, "FreezeButton", QStringLiteral("Freeze"), QRect(8, 6, 65, 35));
    c.ClearCountersButton =
        AddButton(panel, "ClearCountersButton", QStringLiteral("Clear counters"), QRect(152, 6, 89, 35));
    c.RemoveInactiveButton =
        AddButton(panel, "RemoveInactiveButton", QStringLiteral("Remove"), QRect(244, 6, 65, 35));
    c.cbOnTop = Named(new QCheckBox(QStringLiteral("Stay On Top"), panel), "cbOnTop");
    c.cbOnTop->setGeometry(315, 4, 86, 37);

    for (QPushButton* button :
         {c.UnFreezeButton, c.FreezeButton, c.ClearCountersButton, c.RemoveInactiveButton})
        button->setAutoDefault(true);

    QWidget* order[] = {c.ExitButton,          c.UnFreezeButton,       c.FreezeButton,
                        c.ClearCountersButton, c.RemoveInactiveButton, c.cbOnTop};
    for (std::size_t i = 0; i + 1 < std::size(order); ++i)
        QWidget::setTabOrder(order[i], order[i + 1]);

    auto* keeper = new EdgeKeeper(c.pnlBottom);
    keeper->hold(c.ExitButton, EdgeKeeper::Hold::Right);
}

} // namespace

QFont NarrowFigureFont() {
    return FigureFont();
}

TMainFormControls BuildMainFormControls(QWidget* form) {
    RegisterResources();
    RegisterSubstitutes();
    InstallAccessibleInterfaces();

    QFont windowFont = QApplication::font();
    windowFont.setPixelSize(kWindowFontPixels);
    form->setFont(windowFont);
    form->setFixedSize(kFormSize);
    FillWith(form, clGreen);

    TMainFormControls c;

    // pnlMain takes the rest of the window above pnlBottom; hiding pnlBottom lets it grow.
    c.pnlMain = Named(new Panel(form), "pnlMain");
    c.pnlMain->setFrameStyle(QFrame::NoFrame);
    c.pnlMain->setGeometry(0, 0, 570, 359);
    c.pnlBottom = Named(new Panel(form), "pnlBottom");
    c.pnlBottom->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    c.pnlBottom->setLineWidth(1);
    c.pnlBottom->setGeometry(0, 359, 570, 46);
    c.pnlBottom->setFixedHeight(46);
    FillWithBevelled(c.pnlBottom, clMedGray);

    auto* formLayout = new QVBoxLayout(form);
    formLayout->setContentsMargins(0, 0, 0, 0);
    formLayout->setSpacing(0);
    formLayout->addWidget(c.pnlMain, 1);
    formLayout->addWidget(c.pnlBottom);

    c.pc = Named(new QTabWidget(c.pnlMain), "pc");
    // Owned by pnlMain after pc, so it outlives the page control.
    auto* pageStyle = new PageAreaStyle;
    pageStyle->setParent(c.pnlMain);
    c.pc->setStyle(pageStyle);
    c.pc->setTabPosition(QTabWidget::North);
    c.pc->setGeometry(5, 5, 560, 349);
    // The page control has the button face of the desktop, not the window's green.
    SetColor(c.pc, QPalette::Window, ButtonFace());
    auto* mainLayout = new QVBoxLayout(c.pnlMain);
    mainLayout->setContentsMargins(5, 5, 5, 5);
    mainLayout->setSpacing(0);
    mainLayout->addWidget(c.pc);

    c.tsAbout = Named(new QWidget(c.pc), "tsAbout");
    c.pc->addTab(c.tsAbout, QStringLiteral("About..."));
    c.tsTraffic = Named(new QWidget(c.pc), "tsTraffic");
    c.pc->addTab(c.tsTraffic, QStringLiteral("Traffic monitor"));
    c.tsHistory = Named(new HistoryPage(c.pc), "tsHistory");
    c.pc->addTab(c.tsHistory, QStringLiteral("History"));
    c.tsPrograms = Named(new ProgramsPage(c.pc), "tsPrograms");
    c.pc->addTab(c.tsPrograms, QStringLiteral("Programs"));
    c.tsSettings = Named(new SettingsPage(c.pc), "tsSettings");
    c.pc->addTab(c.tsSettings, QStringLiteral("Settings"));

    BuildAboutPage(c);
    BuildDetailView(c);
    c.pc->setCurrentWidget(c.tsTraffic);

    BuildBottomPanel(c);
    return c;
}

} // namespace tarvimo::ui
