// The traffic page's detail view of one record: its fields, each written only when the value it shows
// moved, in the texts of the current locale; the buttons its state offers; and the description's hint.
#pragma once

#include "MainFormLayout.h"
#include "traffic/DisplayTexts.h"
#include "traffic/TrafficUnit.h"

#include <QFont>
#include <QLocale>
#include <QString>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

namespace tarvimo::ui {

class DetailView {
public:
    // Writes into `controls`, which the window fills in after making the view.
    explicit DetailView(const TMainFormControls& controls) : Controls_(controls) {}

    DetailView(const DetailView&) = delete;
    DetailView& operator=(const DetailView&) = delete;

    void Show(const TTraffic& record);
    // Empties every field.
    void Clear();
    // Takes no field as shown: the next Show writes every one.
    void ForgetShown() { Shown_ = {}; }
    // Freeze for a running record, Unfreeze for a frozen one.
    void SetButtonsEnabled(const TTraffic& record);
    // The separators of the current locale.
    const NumberSeparators& Separators() { return CurrentLocaleTexts().Separators; }

    // Works out whether the description fits its field (in `font`); when not, the whole text is the
    // field's tooltip.
    void ShowDescriptionHint(const QFont& font);
    const QString& DescriptionHint() const { return DescriptionHint_; }
    bool DescriptionHintShown() const { return DescriptionHintShown_; }

private:
    // What the locale gives the view's texts, worked out once per locale.
    struct LocaleTexts {
        QLocale Locale;
        NumberSeparators Separators;
        QString TimeFormat;
    };

    // What each field was last written from. A field whose source value is the same needs no new text;
    // empty means the field's text is not known to match any value.
    struct ShownValues {
        std::optional<std::string> Descr;
        std::optional<std::string> HwAddr;
        std::optional<std::uint64_t> Speed;
        std::array<std::optional<std::uint64_t>, 8> Bytes;
        std::optional<std::int64_t> StartedSecond;
        std::optional<std::uint32_t> Ticks;
        std::optional<std::pair<bool, bool>> State;
    };

    const LocaleTexts& CurrentLocaleTexts();

    const TMainFormControls& Controls_;
    std::optional<LocaleTexts> LocaleTexts_;
    ShownValues Shown_;
    QString DescriptionHint_;
    bool DescriptionHintShown_ = false;
};

} // namespace tarvimo::ui
