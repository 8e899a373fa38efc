// The session's records as one list for every view that lists interfaces: the tab strip and the History
// page's picker read it, so a record added or removed here is added to or removed from both at once.
#pragma once

#include "traffic/TrafficSession.h"

#include <QAbstractListModel>

namespace tarvimo::ui {

class InterfaceListModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role {
        CaptionRole = Qt::UserRole, // the tab's caption: the address with each part padded
        RecordRole,                 // the TTraffic*, as a void*
    };

    // Lists the records `session` holds now; the session must outlive the model.
    explicit InterfaceListModel(TrafficSession& session, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    // Qt::DisplayRole: the description, and the address when there is one; Qt::ToolTipRole: the
    // description; and the roles above.
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

    TTraffic* Record(int row) const;

    // Lists the records the session made since the model last looked.
    void ShowAppended();
    // Frees the record at `row` through the session, or every record.
    void Remove(int row);
    void Clear();

private:
    TrafficSession& session_;
    // The rows the views were told of; the session may hold more until ShowAppended.
    int rows_ = 0;
};

} // namespace tarvimo::ui
