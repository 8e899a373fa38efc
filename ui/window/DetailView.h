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
    explicit DetailView(const TMainFormControls& controls) : controls_(controls) {}

    DetailView(const DetailView&) = delete;
    DetailView& operator=(const DetailView&) = delete;

    void Show(const TTraffic& record);
    // Empties every field.
    void Clear();
    // Takes no field as shown: the next Show writes every one.
    void ForgetShown() { shown_ = {}; }
    // Freeze for a running record, Unfreeze for a frozen one.
    void SetButtonsEnabled(const TTraffic& record);
    // The separators of the current locale.
    const NumberSeparators& Separators() { return CurrentLocaleTexts().separators; }

    // Works out whether the description fits its field (in `font`); when not, the whole text is the
    // field's tooltip.
    void ShowDescriptionHint(const QFont& font);
    const QString& DescriptionHint() const { return descriptionHint_; }
    bool DescriptionHintShown() const { return descriptionHintShown_; }

private:
    // What the locale gives the view's texts, worked out once per locale.
    struct LocaleTexts {
        QLocale locale;
        NumberSeparators separators;
        QString timeFormat;
    };

    // What each field was last written from. A field whose source value is the same needs no new text;
    // empty means the field's text is not known to match any value.
    struct ShownValues {
        std::optional<std::string> descr;
        std::optional<std::string> hwAddr;
        std::optional<std::uint64_t> speed;
        std::array<std::optional<std::uint64_t>, 8> bytes;
        std::optional<std::int64_t> startedSecond;
        std::optional<std::uint32_t> ticks;
        std::optional<std::pair<bool, bool>> state;
    };

    const LocaleTexts& CurrentLocaleTexts();

    const TMainFormControls& controls_;
    std::optional<LocaleTexts> localeTexts_;
    ShownValues shown_;
    QString descriptionHint_;
    bool descriptionHintShown_ = false;
};

} // namespace tarvimo::ui
