#include "InterfaceListModel.h"

namespace tarvimo::ui {

namespace {

QString Utf8(const std::string& text) {
    return QString::fromStdString(text);
}

// How a line of text names a record: its description, which starts with the interface's name, and its
// address when it has one. The tab's caption pads each part of the address so that captions line up; in
// a line of text the address is written as usual.
QString LineText(const TTraffic& record) {
    QString text = Utf8(record.AdapterDescr());
    if (!record.AddrCaption().empty())
        text += QStringLiteral(" (") + Utf8(record.AddrCaption()).remove(QLatin1Char(' ')) + QLatin1Char(')');
    return text;
}

} // namespace

InterfaceListModel::InterfaceListModel(TrafficSession& session, QObject* parent)
    : QAbstractListModel(parent), session_(session), rows_(session.Count()) {}

int InterfaceListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : rows_;
}

QVariant InterfaceListModel::data(const QModelIndex& index, int role) const {
    const TTraffic* record = index.isValid() ? Record(index.row()) : nullptr;
    if (!record)
        return {};
    switch (role) {
    case Qt::DisplayRole:
        return LineText(*record);
    case Qt::ToolTipRole:
        return Utf8(record->AdapterDescr());
    case CaptionRole:
        return Utf8(record->AddrCaption());
    case RecordRole:
        return QVariant::fromValue(static_cast<void*>(Record(index.row())));
    default:
        return {};
    }
}

TTraffic* InterfaceListModel::Record(int row) const {
    return row < rows_ ? session_.At(row) : nullptr;
}

void InterfaceListModel::ShowAppended() {
    if (session_.Count() <= rows_)
        return;
    beginInsertRows({}, rows_, session_.Count() - 1);
    rows_ = session_.Count();
    endInsertRows();
}

void InterfaceListModel::Remove(int row) {
    if (row < 0 || row >= rows_)
        return;
    beginRemoveRows({}, row, row);
    session_.Remove(row);
    --rows_;
    endRemoveRows();
}

void InterfaceListModel::Clear() {
    beginResetModel();
    session_.Clear();
    rows_ = 0;
    endResetModel();
}

} // namespace tarvimo::ui
