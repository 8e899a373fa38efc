// Handlers that the event loop calls report their failures instead of unwinding into Qt.
#pragma once

#include <QString>

#include <exception>

namespace tarvimo::ui {

// Runs `handler`; a failure that escapes it goes to `fail` with its message. Returns whether the handler
// completed.
template <typename Handler, typename Fail> bool Guarded(Handler&& handler, Fail&& fail) noexcept {
    try {
        handler();
        return true;
    } catch (const std::exception& failure) {
        fail(QString::fromUtf8(failure.what()));
    } catch (...) {
        fail(QStringLiteral("An unknown error occurred."));
    }
    return false;
}

} // namespace tarvimo::ui
