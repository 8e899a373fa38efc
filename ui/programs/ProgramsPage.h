// The Programs page: the programs, applications and users that moved TCP traffic since the page opened,
// each with its rates of the last reading and its octets since, the traffic no socket accounts for in a
// last row of its own, and a line that says what the figures cannot see. A view only: the window's
// ProgramsPresenter decides when there is something to show.
#pragma once

#include "programs/ProgramTraffic.h"
#include "traffic/DisplayTexts.h"

#include <QString>
#include <QWidget>

class QLabel;
class QSortFilterProxyModel;
class QTableView;

namespace tarvimo::ui {

class ProgramsModel;

class ProgramsPage : public QWidget {
    Q_OBJECT
public:
    // The table's columns, in their order.
    enum Column {
        ProgramColumn,
        ReceivedRateColumn,
        SentRateColumn,
        ReceivedColumn,
        SentColumn,
        ColumnCount
    };
    // The role the table sorts by: the name folded to lower case, or the octets as a number.
    static constexpr int kSortRole = Qt::UserRole;
    // True on the "Not attributed" row.
    static constexpr int kRemainderRole = Qt::UserRole + 1;

    explicit ProgramsPage(QWidget* parent = nullptr);
    ~ProgramsPage() override;

    QTableView* Table() const { return table_; }
    // The sorted rows the table shows.
    QSortFilterProxyModel* Rows() const { return sorted_; }
    // What the figures leave out, and why; what went wrong, when something did.
    QLabel* Note() const { return note_; }

    // A reading, in `separators`' figures.
    void Show(const ProgramsReading& reading, const NumberSeparators& separators);
    // Empties the table for a new start.
    void ShowStarting();
    // Nothing can be shown: `reason` says why.
    void ShowFailure(const QString& reason);

private:
    ProgramsModel* model_ = nullptr;
    QSortFilterProxyModel* sorted_ = nullptr;
    QTableView* table_ = nullptr;
    QLabel* note_ = nullptr;
};

// The tray's line for the program that moved the most in the last reading, say "Busiest: Firefox,
// 14.75 Mbps received, 416.80 Kbps sent"; empty without a reading or when no program moved anything.
QString BusiestProgramLine(const ProgramsReading* reading, const NumberSeparators& separators);

// The text of an untrusted name as one line: bytes that are not UTF-8 become U+FFFD, and so do control
// characters and line or paragraph separators, which would break the line.
QString OneLine(const std::string& text);

} // namespace tarvimo::ui
