#include "NoticeText.h"

#include "base/Utf8.h"

namespace tarvimo::plans {

namespace {

bool IsControl(char32_t point) {
    return point < 0x20 || (point >= 0x7F && point <= 0x9F) || point == 0x2028 || point == 0x2029;
}

} // namespace

std::string NotificationText(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        const Utf8Char c = DecodeUtf8At(text, at);
        if (!c.valid || IsControl(c.code))
            out += kReplacementCharacter;
        else
            out.append(text.substr(at, c.length));
        at += c.length;
    }
    return out;
}

std::string NotificationMarkup(std::string_view text) {
    const std::string plain = NotificationText(text);
    std::string out;
    out.reserve(plain.size());
    for (const char c : plain) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

NoticeText TextOf(const DueNotice& notice) {
    return {NotificationText(notice.summary), NotificationMarkup(notice.body),
            NotificationText(notice.summary) + ": " + NotificationText(notice.body)};
}

} // namespace tarvimo::plans
