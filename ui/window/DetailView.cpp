#include "DetailView.h"

#include "StartedAtText.h"

#include <QFontMetrics>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTextDocument>

#include <chrono>
#include <iterator>

namespace tarvimo::ui {

namespace {

// Controls are written only when the value differs, so a refresh that changes nothing raises no
// change event and repaints nothing.
void SetText(QLineEdit* field, const QString& text) {
    if (field->text() == text)
        return;
    field->setText(text);
    // setText leaves the cursor at the end, which would scroll a long description to its tail.
    field->setCursorPosition(0);
}

void SetText(QLabel* label, const QString& text) {
    if (label->text() != text)
        label->setText(text);
}

void SetVisible(QWidget* widget, bool visible) {
    if (widget->isHidden() == visible)
        widget->setVisible(visible);
}

void SetEnabled(QWidget* widget, bool enabled) {
    if (widget->testAttribute(Qt::WA_Disabled) == enabled)
        widget->setEnabled(enabled);
}

QString Utf8(const std::string& text) {
    return QString::fromStdString(text);
}

// Writes `field` only when `key`, the value its text is made from, differs from the one it was last
// written from; the text is then made by `makeText`.
template <typename Field, typename Key, typename MakeText>
void ShowField(Field* field, std::optional<Key>& shown, const Key& key, MakeText&& makeText) {
    if (shown && *shown == key)
        return;
    shown.reset(); // stays unknown if the write fails
    SetText(field, makeText());
    shown = key;
}

} // namespace

void DetailView::Show(const TTraffic& record) {
    const TMainFormControls& c = controls_;

    SetVisible(c.FreezeButton, record.IsConnected());
    SetVisible(c.UnFreezeButton, record.IsConnected());
    SetVisible(c.ClearCountersButton, record.IsConnected());
    SetVisible(c.RemoveInactiveButton, !record.IsConnected());
    SetButtonsEnabled(record);

    const LocaleTexts& locale = CurrentLocaleTexts();
    ShowField(c.ledAdapterDescription, shown_.descr, record.AdapterDescr(),
              [&] { return Utf8(record.AdapterDescr()); });
    ShowField(c.ledMACAddress, shown_.hwAddr, record.HwAddrText(), [&] { return Utf8(record.HwAddrText()); });
    ShowField(c.ledSpeed, shown_.speed, record.LinkSpeed(), [&] {
        // A speed of 0 is one the kernel does not know, not a dead link.
        return record.LinkSpeed() == 0 ? QStringLiteral("unknown")
                                       : Utf8(FormatBitRate(record.LinkSpeed(), locale.separators));
    });
    const std::pair<QLineEdit*, std::uint64_t> bytes[] = {
        {c.ledOctInSec, record.RxLast()},  {c.ledPeakINSec, record.RxMax()},
        {c.ledAvgINSec, record.RxMean()},  {c.ledTotalIN, record.RxSum()},
        {c.ledOctOUTSec, record.TxLast()}, {c.ledPeakOUTSec, record.TxMax()},
        {c.ledAvgOUTSec, record.TxMean()}, {c.ledTotalOUT, record.TxSum()},
    };
    static_assert(std::size(bytes) == std::tuple_size_v<decltype(shown_.bytes)>);
    for (std::size_t i = 0; i < std::size(bytes); ++i) {
        const std::uint64_t octets = bytes[i].second;
        ShowField(bytes[i].first, shown_.bytes[i], octets,
                  [&] { return Utf8(FormatBytes(octets, locale.separators)); });
    }
    // The text shows whole seconds, so every stamp within one second gives the same text.
    const std::int64_t startedSecond =
        std::chrono::floor<std::chrono::seconds>(record.ResetStamp().time_since_epoch()).count();
    ShowField(c.ledStartedAt, shown_.startedSecond, startedSecond,
              [&] { return StartedAtText(record.ResetStamp(), locale.locale, locale.timeFormat); });
    ShowField(c.ledActiveFor, shown_.ticks, record.SampleTicks(), [&] { return Utf8(record.ElapsedText()); });
    ShowField(c.StatusText, shown_.state, std::pair(record.IsConnected(), record.IsRunning()),
              [&] { return Utf8(record.DescribeState()); });
}

void DetailView::Clear() {
    shown_ = {};
    SetText(controls_.StatusText, QString());
    for (QLineEdit* field : controls_.GroupBox->findChildren<QLineEdit*>(Qt::FindDirectChildrenOnly))
        SetText(field, QString());
}

void DetailView::SetButtonsEnabled(const TTraffic& record) {
    SetEnabled(controls_.FreezeButton, record.IsRunning());
    SetEnabled(controls_.UnFreezeButton, !record.IsRunning());
}

const DetailView::LocaleTexts& DetailView::CurrentLocaleTexts() {
    const QLocale locale;
    if (!localeTexts_ || localeTexts_->locale != locale) {
        // Texts written in another locale no longer count as shown.
        shown_ = {};
        localeTexts_ =
            LocaleTexts{locale,
                        {locale.groupSeparator().toStdString(), locale.decimalPoint().toStdString()},
                        WithoutTimeZone(locale.timeFormat(QLocale::LongFormat))};
    }
    return *localeTexts_;
}

void DetailView::ShowDescriptionHint(const QFont& font) {
    QLineEdit* field = controls_.ledAdapterDescription;
    descriptionHint_ = field->text();
    const int textWidth = QFontMetrics(font).horizontalAdvance(descriptionHint_);
    const int clientWidth = field->width() - 2; // inside the one-pixel border
    descriptionHintShown_ = textWidth > clientWidth;
    field->setToolTip(descriptionHintShown_ ? Qt::convertFromPlainText(descriptionHint_) : QString());
}

} // namespace tarvimo::ui
