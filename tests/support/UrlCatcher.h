// Stands in for the desktop's program for one kind of link (mailto, https...) while it exists, and keeps
// the links that QDesktopServices hands to it.
#pragma once

#include <QDesktopServices>
#include <QObject>
#include <QString>
#include <QUrl>

#include <utility>
#include <vector>

namespace tarvimo::testing {

class UrlCatcher : public QObject {
    Q_OBJECT
public:
    explicit UrlCatcher(QString scheme) : scheme_(std::move(scheme)) {
        QDesktopServices::setUrlHandler(scheme_, this, "Open");
    }
    ~UrlCatcher() override { QDesktopServices::unsetUrlHandler(scheme_); }
    UrlCatcher(const UrlCatcher&) = delete;
    UrlCatcher& operator=(const UrlCatcher&) = delete;

    std::vector<QUrl> urls;

public slots:
    void Open(const QUrl& url) { urls.push_back(url); }

private:
    QString scheme_;
};

} // namespace tarvimo::testing
