// The strip of interface tabs along the bottom of the traffic page: one spreadsheet-style tab per
// traffic record, holding a caption and a pointer to the record (never owned).
#pragma once

#include <QAccessible>
#include <QString>
#include <QWidget>

#include <cstdint>
#include <vector>

class QAbstractItemModel;
class QToolButton;

namespace tarvimo {
class TTraffic;
}

namespace tarvimo::ui {

class TrafficTabs : public QWidget {
    Q_OBJECT
public:
    explicit TrafficTabs(QWidget* parent = nullptr);

    // Shows a tab for each row of `model` (an InterfaceListModel's roles), and follows its rows as they
    // come and go, raising no signal; nullptr lets go of it. Without a model the tabs are added and
    // removed by the calls below.
    void setModel(QAbstractItemModel* model);

    int count() const;
    // Appends a tab; the selection stays where it is and no signal is raised.
    void addTab(const QString& caption, TTraffic* record, const QString& toolTip = {});
    TTraffic* record(int index) const; // nullptr when out of range
    QString caption(int index) const;
    QString toolTip(int index) const; // plain text, shown through Qt::convertFromPlainText

    int TabIndex() const; // -1 for none
    // Asks `changing` first (TabIndex still old); moves only if allowed, then scrolls the tab into view.
    // The present value and values outside -1..count-1 are ignored.
    void setTabIndex(int index);
    void clear();              // no signal; TabIndex becomes -1
    void removeTab(int index); // no signal; TabIndex kept while still below count, else count - 1
    void selectNext(bool goForward);

    // The bounding rectangle of a tab in widget coordinates, or a null rectangle when it is scrolled
    // out of view. A tab at the right end may reach under the scroll buttons.
    QRect tabRect(int index) const;
    // The tab at a point, the selected one first where tabs overlap; -1 for none.
    int tabAt(QPoint pos) const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

signals:
    // Raised before the selection moves; a slot may set *allowChange = false to keep it.
    void changing(int newTab, bool* allowChange);

protected:
    bool event(QEvent* event) override;
    void changeEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    // Tells screen readers about a tab that came, goes or changed, and about a change of the selection.
    void AnnounceTab(int index, QAccessible::Event change);
    void AnnounceSelection(int oldIndex);
    void ForgetGoneTabs();
    // Appends the tabs of the model's rows from `first` to `last`.
    void AddModelTabs(int first, int last);

    struct Tab {
        QString caption;
        QString toolTip;
        TTraffic* record = nullptr;
        int width = 0; // outer width at the top edge, slants included
    };

    int Measure(const QString& caption) const;
    void RemeasureAll();
    std::int64_t ContentWidth() const; // every tab in a row, margin included
    bool NeedsScrolling() const;
    int TabsRight() const; // the x where the scroll buttons begin, or the widget's width
    int LastFirstTab() const;
    void SetFirstTab(int first);
    void EnsureVisible(int index);
    void UpdateScrollButtons();
    void ScrollBy(int delta);

    QAbstractItemModel* model_ = nullptr;
    std::vector<Tab> tabs_;
    std::int64_t totalTabWidth_ = 0; // sum of Tab::width
    int tabIndex_ = -1;
    int firstTab_ = 0; // the leftmost tab shown
    QToolButton* scrollLeft_ = nullptr;
    QToolButton* scrollRight_ = nullptr;
};

} // namespace tarvimo::ui
