#include "StartedAtText.h"

#include <QDateTime>

#include <chrono>
#include <cstddef>
#include <vector>

namespace tarvimo::ui {

QString WithoutTimeZone(const QString& timeFormat) {
    enum class Kind { Zone, Blank, Other };
    struct Piece {
        Kind kind;
        QString text;
    };

    std::vector<Piece> pieces;
    const qsizetype size = timeFormat.size();
    for (qsizetype i = 0; i < size;) {
        const QChar c = timeFormat.at(i);
        qsizetype end = i + 1;
        Kind kind = Kind::Other;
        if (c == u'\'') {
            // A quoted literal runs to the next single quote; a doubled quote inside stands for one.
            while (end < size) {
                if (timeFormat.at(end) == u'\'') {
                    if (end + 1 < size && timeFormat.at(end + 1) == u'\'') {
                        end += 2;
                        continue;
                    }
                    ++end;
                    break;
                }
                ++end;
            }
        } else if (c == u't') {
            kind = Kind::Zone;
            while (end < size && timeFormat.at(end) == u't')
                ++end;
        } else if (c.isSpace()) {
            kind = Kind::Blank;
            while (end < size && timeFormat.at(end).isSpace())
                ++end;
        }
        pieces.push_back({kind, timeFormat.mid(i, end - i)});
        i = end;
    }

    // Some locales write the zone in brackets ("HH:mm:ss (t)") or after a comma ("h:mm:ss AP, t"):
    // those go with it, as do the blanks before it, or after it when it leads.
    const auto is = [&](std::ptrdiff_t k, char16_t c) {
        return k >= 0 && k < static_cast<std::ptrdiff_t>(pieces.size()) && pieces[k].kind == Kind::Other &&
               pieces[k].text == QChar(c);
    };
    const auto isSeparator = [&](std::ptrdiff_t k) {
        return k >= 0 && k < static_cast<std::ptrdiff_t>(pieces.size()) &&
               (pieces[k].kind == Kind::Blank || is(k, u','));
    };
    std::vector<bool> dropped(pieces.size(), false);
    for (std::ptrdiff_t k = 0; k < static_cast<std::ptrdiff_t>(pieces.size()); ++k) {
        if (pieces[k].kind != Kind::Zone)
            continue;
        std::ptrdiff_t before = k - 1;
        std::ptrdiff_t after = k + 1;
        if ((is(before, u'(') && is(after, u')')) || (is(before, u'[') && is(after, u']'))) {
            dropped[before--] = true;
            dropped[after++] = true;
        }
        dropped[k] = true;
        const std::ptrdiff_t first = before;
        while (isSeparator(before))
            dropped[before--] = true;
        if (first < 0) {
            while (isSeparator(after))
                dropped[after++] = true;
        }
    }

    QString result;
    for (std::size_t k = 0; k < pieces.size(); ++k) {
        if (!dropped[k])
            result += pieces[k].text;
    }
    return result;
}

QString StartedAtText(TimePoint stamp, const QLocale& locale) {
    return StartedAtText(stamp, locale, WithoutTimeZone(locale.timeFormat(QLocale::LongFormat)));
}

QString StartedAtText(TimePoint stamp, const QLocale& locale, const QString& timeFormat) {
    const auto msecs = std::chrono::floor<std::chrono::milliseconds>(stamp.time_since_epoch()).count();
    const QDateTime local = QDateTime::fromMSecsSinceEpoch(msecs);
    QString text = locale.toString(local.date(), QLocale::ShortFormat);
    const QTime time = local.time();
    const QTime wholeSeconds(time.hour(), time.minute(), time.second());
    if (wholeSeconds != QTime(0, 0)) {
        text += QLatin1Char(' ');
        text += locale.toString(wholeSeconds, timeFormat);
    }
    return text;
}

} // namespace tarvimo::ui
