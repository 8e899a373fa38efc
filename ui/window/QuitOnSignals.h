// Ends the program through the event loop when the session asks it to: SIGTERM (a desktop session's
// logout), SIGINT (Ctrl+C in a terminal) and SIGHUP (the terminal went away).
#pragma once

#include <QObject>

#include <functional>
#include <memory>

class QSocketNotifier;

namespace tarvimo::ui {

class QuitOnSignals : public QObject {
public:
    // Catches the three signals while it lives and calls `quit` from the event loop when one arrives, so
    // that the program leaves the way closing its window does. A signal that was ignored when the
    // program started (nohup, a background job) stays ignored. One object at a time; the handlers that
    // were in place before come back when it goes. Throws std::system_error when it cannot set up.
    explicit QuitOnSignals(std::function<void()> quit, QObject* parent = nullptr);
    ~QuitOnSignals() override;

    QuitOnSignals(const QuitOnSignals&) = delete;
    QuitOnSignals& operator=(const QuitOnSignals&) = delete;

private:
    void Drain() noexcept;

    struct Installed;
    std::function<void()> quit_;
    std::unique_ptr<Installed> installed_;
    QSocketNotifier* notifier_ = nullptr;
};

} // namespace tarvimo::ui
