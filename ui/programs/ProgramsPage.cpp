#include "ProgramsPage.h"

#include "ui/shared/WidgetHelpers.h"

#include <QAbstractTableModel>
#include <QApplication>
#include <QFileInfo>
#include <QFont>
#include <QFontMetrics>
#include <QHash>
#include <QHeaderView>
#include <QIcon>
#include <QLabel>
#include <QPixmap>
#include <QSortFilterProxyModel>
#include <QStyle>
#include <QTableView>
#include <QVBoxLayout>

#include <algorithm>
#include <array>
#include <initializer_list>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace tarvimo::ui {

namespace {

constexpr int kRowHeight = 20;
constexpr int kIconSize = 16;
// A command line can be as long as the kernel allows; the tooltip shows its start.
constexpr qsizetype kLongestDetail = 300;
constexpr qsizetype kLongestName = 120;

const char* const kRemainderName = "Not attributed";

QString Cut(QString text, qsizetype longest) {
    if (text.size() > longest) {
        text.truncate(longest);
        text += QChar(0x2026);
    }
    return text;
}

QString Figure(std::uint64_t octets, const NumberSeparators& separators) {
    const std::string text = FormatBytes(octets, separators);
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// The first of the theme's icons that it has, else the style's.
QIcon Themed(std::initializer_list<const char*> names, QStyle::StandardPixmap standard) {
    for (const char* name : names) {
        QIcon icon = QIcon::fromTheme(QLatin1String(name));
        if (!icon.isNull())
            return icon;
    }
    return QApplication::style()->standardIcon(standard);
}

// An application's icon as its desktop entry names it: a theme name, or a readable image file at an
// absolute path. A name with a slash that is not such a path is no theme name either.
QIcon OwnerIcon(const netlink::Owner& owner) {
    switch (owner.kind) {
    case netlink::Owner::Kind::App: {
        const QString icon = QString::fromUtf8(owner.icon.data(), static_cast<qsizetype>(owner.icon.size()));
        if (icon.startsWith(QLatin1Char('/'))) {
            const QFileInfo file(icon);
            if (file.isFile() && file.isReadable()) {
                QIcon fromFile(icon);
                if (!fromFile.pixmap(kIconSize).isNull())
                    return fromFile;
            }
        } else if (!icon.isEmpty() && !icon.contains(QLatin1Char('/'))) {
            QIcon themed = QIcon::fromTheme(icon);
            if (!themed.isNull())
                return themed;
        }
        return Themed({"application-x-executable"}, QStyle::SP_DesktopIcon);
    }
    case netlink::Owner::Kind::Process:
        return Themed({"application-x-executable"}, QStyle::SP_FileIcon);
    case netlink::Owner::Kind::User:
        break;
    }
    return Themed({"user-identity", "system-users"}, QStyle::SP_DirHomeIcon);
}

QString OwnerTip(const netlink::Owner& owner, std::uint32_t openSockets) {
    QStringList lines;
    const QString name = Cut(OneLine(owner.name), kLongestName);
    const QString detail = Cut(OneLine(owner.detail), kLongestDetail);
    const QString uid = QString::number(owner.uid);
    switch (owner.kind) {
    case netlink::Owner::Kind::App:
        lines << name;
        if (!detail.isEmpty())
            lines << QStringLiteral("Application %1").arg(detail);
        lines << QStringLiteral("User id %1").arg(uid);
        break;
    case netlink::Owner::Kind::Process:
        lines << name;
        if (!detail.isEmpty())
            lines << detail;
        lines << QStringLiteral("PID %1, user id %2").arg(QString::number(owner.pid), uid);
        break;
    case netlink::Owner::Kind::User:
        lines << QStringLiteral("User %1 (user id %2)").arg(name, uid)
              << QStringLiteral("Connections whose process cannot be seen");
        break;
    }
    lines << (openSockets == 1 ? QStringLiteral("1 open connection")
                               : QStringLiteral("%1 open connections").arg(openSockets));
    return Qt::convertFromPlainText(lines.join(QLatin1Char('\n')));
}

const std::array<const char*, ProgramsPage::ColumnCount> kHeaders = {"Program", "Received/s", "Sent/s",
                                                                     "Received", "Sent"};

} // namespace

QString OneLine(const std::string& text) {
    QString line = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
    for (QChar& c : line) {
        const char16_t u = c.unicode();
        const bool bidiControl = (u >= 0x202A && u <= 0x202E) || (u >= 0x2066 && u <= 0x2069);
        switch (c.category()) {
        case QChar::Other_Control:
        case QChar::Separator_Line:
        case QChar::Separator_Paragraph:
            c = QChar::ReplacementCharacter;
            break;
        default:
            if (bidiControl)
                c = QChar::ReplacementCharacter;
        }
    }
    return line;
}

QString BusiestProgramLine(const ProgramsReading* reading, const NumberSeparators& separators) {
    if (reading == nullptr)
        return {};
    const ProgramRow* busiest = nullptr;
    std::uint64_t most = 0;
    for (const ProgramRow& program : reading->programs) {
        const std::uint64_t moved = program.lastTick.received + program.lastTick.sent;
        if (moved > most) {
            most = moved;
            busiest = &program;
        }
    }
    if (busiest == nullptr)
        return {};
    const auto rate = [&](std::uint64_t octets) {
        const std::string text = FormatBitRate(octets * 8, separators);
        return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
    };
    return QStringLiteral("Busiest: %1, %2 received, %3 sent")
        .arg(Cut(OneLine(busiest->owner.name), 40), rate(busiest->lastTick.received),
             rate(busiest->lastTick.sent));
}

// The rows as the last reading has them, each program in the place it first took, the remainder first.
class ProgramsModel : public QAbstractTableModel {
public:
    explicit ProgramsModel(QObject* parent) : QAbstractTableModel(parent) { Clear(); }

    int rowCount(const QModelIndex& parent = {}) const override {
        return parent.isValid() ? 0 : static_cast<int>(rows_.size());
    }
    int columnCount(const QModelIndex& parent = {}) const override {
        return parent.isValid() ? 0 : ProgramsPage::ColumnCount;
    }

    QVariant data(const QModelIndex& index, int role) const override {
        if (!index.isValid() || index.row() >= rowCount())
            return {};
        const Row& row = rows_[static_cast<std::size_t>(index.row())];
        const int column = index.column();
        switch (role) {
        case Qt::DisplayRole:
            return column == ProgramsPage::ProgramColumn ? row.name : row.texts[column - 1];
        case Qt::DecorationRole:
            return column == ProgramsPage::ProgramColumn ? QVariant(row.icon) : QVariant();
        case Qt::FontRole:
            if (row.remainder) {
                QFont italic;
                italic.setItalic(true);
                return italic;
            }
            return {};
        case Qt::ToolTipRole:
            return row.tip;
        case Qt::TextAlignmentRole:
            return column == ProgramsPage::ProgramColumn ? int(Qt::AlignLeft | Qt::AlignVCenter)
                                                         : int(Qt::AlignRight | Qt::AlignVCenter);
        case ProgramsPage::kSortRole:
            if (column == ProgramsPage::ProgramColumn)
                return row.folded;
            return QVariant::fromValue<qulonglong>(row.octets[column - 1]);
        case ProgramsPage::kRemainderRole:
            return row.remainder;
        default:
            return {};
        }
    }

    QVariant headerData(int section, Qt::Orientation orientation, int role) const override {
        if (orientation != Qt::Horizontal || section < 0 || section >= ProgramsPage::ColumnCount)
            return {};
        if (role == Qt::DisplayRole)
            return QString::fromLatin1(kHeaders[static_cast<std::size_t>(section)]);
        if (role == Qt::ToolTipRole && section >= ProgramsPage::ReceivedColumn)
            return QStringLiteral("Since the page opened");
        return {};
    }

    void Clear() {
        beginResetModel();
        rows_.clear();
        Row remainder;
        remainder.remainder = true;
        remainder.name = QString::fromLatin1(kRemainderName);
        remainder.folded = remainder.name.toCaseFolded();
        // No picture, but the room of one, so that its name lines up with the others.
        QPixmap blank(kIconSize, kIconSize);
        blank.fill(Qt::transparent);
        remainder.icon = QIcon(blank);
        rows_.push_back(std::move(remainder));
        byKey_.clear();
        ShowRemainder(std::nullopt, std::nullopt, {});
        endResetModel();
    }

    void Show(const ProgramsReading& reading, const NumberSeparators& separators) {
        std::vector<bool> seen(rows_.size(), false);
        seen[0] = true;
        for (const ProgramRow& program : reading.programs) {
            auto found = byKey_.find(program.owner.key);
            if (found == byKey_.end()) {
                const int at = rowCount();
                beginInsertRows({}, at, at);
                Row row;
                row.key = program.owner.key;
                row.name = Cut(OneLine(program.owner.name), 4 * kLongestName);
                row.folded = row.name.toCaseFolded();
                row.icon = IconOf(program.owner);
                rows_.push_back(std::move(row));
                seen.push_back(false);
                found = byKey_.emplace(program.owner.key, static_cast<std::size_t>(at)).first;
                endInsertRows();
            }
            const std::size_t at = found->second;
            seen[at] = true;
            Row& row = rows_[at];
            // An owner keeps its key while its process or desktop entry may change what it is called.
            const QString name = Cut(OneLine(program.owner.name), 4 * kLongestName);
            if (name != row.name) {
                row.name = name;
                row.folded = name.toCaseFolded();
            }
            row.tip = OwnerTip(program.owner, program.openSockets);
            SetFigures(row, program.lastTick, program.sinceStart, separators);
        }
        // An owner that left the reading goes; the rows after it move up.
        for (std::size_t at = rows_.size(); at-- > 1;) {
            if (seen[at])
                continue;
            beginRemoveRows({}, static_cast<int>(at), static_cast<int>(at));
            rows_.erase(rows_.begin() + static_cast<std::ptrdiff_t>(at));
            endRemoveRows();
        }
        if (rows_.size() != byKey_.size() + 1) {
            byKey_.clear();
            for (std::size_t at = 1; at < rows_.size(); ++at)
                byKey_.emplace(rows_[at].key, at);
        }
        ShowRemainder(reading.notAttributedLastTick, reading.notAttributedSinceStart, separators);
        // One change for every row: the sorting proxy sorts once.
        emit dataChanged(index(0, 0), index(rowCount() - 1, ProgramsPage::ColumnCount - 1));
    }

private:
    struct Row {
        std::string key;
        bool remainder = false;
        QString name;
        QString folded;
        QString tip;
        QIcon icon;
        std::array<std::uint64_t, 4> octets{};
        std::array<QString, 4> texts;
    };

    static void SetFigures(Row& row, const Octets& lastTick, const Octets& sinceStart,
                           const NumberSeparators& separators) {
        const std::array<std::uint64_t, 4> octets = {lastTick.received, lastTick.sent, sinceStart.received,
                                                     sinceStart.sent};
        for (std::size_t i = 0; i < octets.size(); ++i) {
            row.octets[i] = octets[i];
            row.texts[i] = Figure(octets[i], separators);
        }
    }

    void ShowRemainder(const std::optional<Octets>& lastTick, const std::optional<Octets>& sinceStart,
                       const NumberSeparators& separators) {
        Row& row = rows_[0];
        SetFigures(row, lastTick.value_or(Octets{}), sinceStart.value_or(Octets{}), separators);
        if (!lastTick)
            row.texts[0] = row.texts[1] = QString();
        if (!sinceStart)
            row.texts[2] = row.texts[3] = QString();
        QString tip =
            QStringLiteral("What the interfaces moved that no TCP connection of this system accounts "
                           "for: UDP (QUIC, video calls, DNS), other network namespaces, and "
                           "connections that closed before they were seen.");
        if (!lastTick)
            tip += QStringLiteral(" Known from the second reading on.");
        row.tip = Qt::convertFromPlainText(tip, Qt::WhiteSpaceNormal);
    }

    QIcon IconOf(const netlink::Owner& owner) {
        const QString key = QString::number(static_cast<int>(owner.kind)) + QLatin1Char(':') +
                            QString::fromUtf8(owner.icon.data(), static_cast<qsizetype>(owner.icon.size()));
        auto found = icons_.find(key);
        if (found == icons_.end())
            found = icons_.insert(key, OwnerIcon(owner));
        return *found;
    }

    std::vector<Row> rows_;
    std::unordered_map<std::string, std::size_t> byKey_;
    QHash<QString, QIcon> icons_;
};

namespace {

// Sorts as the user asks, except that the remainder stays last in either order. In descending order
// the proxy asks lessThan with its arguments swapped.
class RemainderLast : public QSortFilterProxyModel {
public:
    using QSortFilterProxyModel::QSortFilterProxyModel;

protected:
    bool lessThan(const QModelIndex& left, const QModelIndex& right) const override {
        const bool leftRemainder = left.data(ProgramsPage::kRemainderRole).toBool();
        const bool rightRemainder = right.data(ProgramsPage::kRemainderRole).toBool();
        if (leftRemainder != rightRemainder)
            return sortOrder() == Qt::DescendingOrder ? leftRemainder : rightRemainder;
        return QSortFilterProxyModel::lessThan(left, right);
    }
};

// The widest figure a column shows, in the separators the locales use.
int FigureColumnWidth(const QTableView* table, const QString& header) {
    const QFontMetrics figures(table->font());
    int widest = 0;
    for (const NumberSeparators& separators :
         {NumberSeparators{}, NumberSeparators{".", ","}, NumberSeparators{"\u202F", ","}}) {
        std::uint64_t unit = 1;
        for (int step = 0; step < 5; ++step, unit *= 1024) {
            for (std::uint64_t hundredths : {102399U, 99999U, 88888U})
                widest =
                    std::max(widest, figures.horizontalAdvance(Figure(hundredths * unit / 100, separators)));
        }
    }
    const QHeaderView* headerView = table->horizontalHeader();
    const QStyle* style = headerView->style();
    const int margin = style->pixelMetric(QStyle::PM_HeaderMargin, nullptr, headerView);
    const int mark = style->pixelMetric(QStyle::PM_HeaderMarkSize, nullptr, headerView);
    const int headerWidth = QFontMetrics(headerView->font()).horizontalAdvance(header) + mark + 4 * margin;
    // The cell keeps a few pixels of margin on each side of its text.
    return std::max(widest + 10, headerWidth);
}

} // namespace

ProgramsPage::ProgramsPage(QWidget* parent) : QWidget(parent) {
    model_ = new ProgramsModel(this);
    sorted_ = new RemainderLast(this);
    sorted_->setSourceModel(model_);
    sorted_->setSortRole(kSortRole);
    sorted_->setSortLocaleAware(true);

    table_ = Named(new QTableView(this), "ProgramsTable");
    table_->setModel(sorted_);
    table_->setAccessibleName(QStringLiteral("Programs"));
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->setSelectionMode(QAbstractItemView::SingleSelection);
    table_->setWordWrap(false);
    table_->setTextElideMode(Qt::ElideRight);
    table_->setShowGrid(false);
    table_->setAlternatingRowColors(true);
    table_->setIconSize(QSize(kIconSize, kIconSize));
    table_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    table_->verticalHeader()->hide();
    table_->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    table_->verticalHeader()->setDefaultSectionSize(kRowHeight);
    QHeaderView* header = table_->horizontalHeader();
    header->setHighlightSections(false);
    header->setSectionsMovable(false);
    header->setSectionResizeMode(ProgramColumn, QHeaderView::Stretch);
    for (int column = ReceivedRateColumn; column < ColumnCount; ++column) {
        header->setSectionResizeMode(column, QHeaderView::Fixed);
        header->resizeSection(
            column,
            FigureColumnWidth(table_, QString::fromLatin1(kHeaders[static_cast<std::size_t>(column)])));
    }
    table_->setSortingEnabled(true);
    table_->sortByColumn(ReceivedColumn, Qt::DescendingOrder);

    note_ = Named(PlainLabel(QString(), this), "ProgramsNote");
    note_->setWordWrap(true);
    note_->setAlignment(Qt::AlignLeft | Qt::AlignTop);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    layout->addWidget(table_, 1);
    layout->addWidget(note_);
    ShowStarting();
}

ProgramsPage::~ProgramsPage() = default;

void ProgramsPage::Show(const ProgramsReading& reading, const NumberSeparators& separators) {
    model_->Show(reading, separators);
    QString note = QStringLiteral("TCP only: UDP (QUIC, video calls, DNS), other network namespaces and "
                                  "connections that closed unseen are in \u201CNot attributed\u201D.");
    if (!reading.reportsClosing)
        note += QStringLiteral(" This system does not tell a user without privileges when connections "
                               "close: the last moments of short connections are there too.");
    else if (reading.lostClosed)
        note += QStringLiteral(" Some connections closed faster than they could be counted: their last "
                               "moments are there too.");
    if (reading.dumpFailed)
        note += QStringLiteral(" The last look at the connections failed: their figures wait for the next.");
    if (note_->text() != note)
        note_->setText(note);
}

void ProgramsPage::ShowStarting() {
    model_->Clear();
    note_->setText(QStringLiteral("Reading the TCP connections\u2026"));
}

void ProgramsPage::ShowFailure(const QString& reason) {
    model_->Clear();
    note_->setText(QStringLiteral("The connections cannot be read: %1").arg(reason));
}

} // namespace tarvimo::ui
