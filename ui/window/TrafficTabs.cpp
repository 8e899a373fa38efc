#include "TrafficTabs.h"

#include "Accessibility.h"
#include "InterfaceListModel.h"

#include <QAbstractItemModel>
#include <QAccessible>
#include <QHelpEvent>
#include <QImage>
#include <QMouseEvent>
#include <QPainter>
#include <QPolygon>
#include <QTextDocument>
#include <QToolButton>
#include <QToolTip>

#include <algorithm>

namespace tarvimo::ui {

namespace {

constexpr int kStripHeight = 21;
constexpr int kPreferredWidth = 552; // what the window gives the strip; a longer row scrolls
constexpr int kSlant = 6;            // horizontal run of a tab's slanted side; neighbours overlap by it
constexpr int kTextPadding = 4;
constexpr int kMinCaptionWidth = 16; // keeps a tab with an empty caption wide enough to click
constexpr int kLeftMargin = 3;
constexpr int kButtonWidth = 16;
constexpr int kBehindRise = 2; // how much shorter the tabs behind the selected one are

// Tabs hang from the top edge and leave a few rows of the background showing below them.
int TabHeight(int stripHeight) {
    return std::max(stripHeight - 3, 8);
}

QPolygon TabShape(int x, int width, int height) {
    const int bottom = height - 1;
    return QPolygon({QPoint(x, 0), QPoint(x + width - 1, 0), QPoint(x + width - 1 - kSlant, bottom),
                     QPoint(x + kSlant, bottom)});
}

bool TabContains(int x, int width, int height, QPoint pos) {
    if (pos.y() < 0 || pos.y() >= height)
        return false;
    const int inset = height > 1 ? pos.y() * kSlant / (height - 1) : 0;
    return pos.x() >= x + inset && pos.x() <= x + width - 1 - inset;
}

QBrush DitherBrush() {
    QImage cells(2, 2, QImage::Format_RGB32);
    const QRgb grey = qRgb(128, 128, 128);
    const QRgb white = qRgb(255, 255, 255);
    cells.setPixel(0, 0, grey);
    cells.setPixel(1, 1, grey);
    cells.setPixel(1, 0, white);
    cells.setPixel(0, 1, white);
    return QBrush(cells);
}

} // namespace

TrafficTabs::TrafficTabs(QWidget* parent) : QWidget(parent) {
    // The strip is a page tab list for screen readers, with a page tab for each tab (Accessibility.cpp).
    InstallAccessibleInterfaces();
    setFocusPolicy(Qt::NoFocus);
    setAccessibleName(QStringLiteral("Interfaces"));
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);

    const auto makeButton = [this](Qt::ArrowType arrow, const QString& name, int step) {
        auto* button = new QToolButton(this);
        button->setArrowType(arrow);
        button->setAccessibleName(name);
        button->setFocusPolicy(Qt::NoFocus);
        button->setAutoRepeat(true);
        button->hide();
        connect(button, &QToolButton::clicked, this, [this, step] { ScrollBy(step); });
        return button;
    };
    scrollLeft_ = makeButton(Qt::LeftArrow, QStringLiteral("Scroll left"), -1);
    scrollRight_ = makeButton(Qt::RightArrow, QStringLiteral("Scroll right"), 1);
}

void TrafficTabs::setModel(QAbstractItemModel* model) {
    if (model_)
        disconnect(model_, nullptr, this, nullptr);
    model_ = model;
    clear();
    if (!model_)
        return;
    connect(model_, &QAbstractItemModel::rowsInserted, this,
            [this](const QModelIndex& parent, int first, int last) {
                if (parent.isValid())
                    return;
                if (first == count()) {
                    AddModelTabs(first, last);
                    return;
                }
                // Rows put between others: the strip is laid out again from the whole list.
                const int selected = TabIndex() >= first ? TabIndex() + (last - first + 1) : TabIndex();
                clear();
                AddModelTabs(0, model_->rowCount() - 1);
                tabIndex_ = selected;
                if (tabIndex_ >= 0)
                    EnsureVisible(tabIndex_);
            });
    connect(model_, &QAbstractItemModel::rowsRemoved, this,
            [this](const QModelIndex& parent, int first, int last) {
                if (parent.isValid())
                    return;
                for (int index = last; index >= first; --index)
                    removeTab(index);
            });
    connect(model_, &QAbstractItemModel::modelReset, this, [this] {
        clear();
        AddModelTabs(0, model_->rowCount() - 1);
    });
    connect(model_, &QObject::destroyed, this, [this] {
        model_ = nullptr;
        clear();
    });
    AddModelTabs(0, model_->rowCount() - 1);
}

void TrafficTabs::AddModelTabs(int first, int last) {
    for (int row = first; row <= last; ++row) {
        const QModelIndex index = model_->index(row, 0);
        addTab(index.data(InterfaceListModel::CaptionRole).toString(),
               static_cast<TTraffic*>(index.data(InterfaceListModel::RecordRole).value<void*>()),
               index.data(Qt::ToolTipRole).toString());
    }
}

int TrafficTabs::count() const {
    return static_cast<int>(tabs_.size());
}

void TrafficTabs::addTab(const QString& caption, TTraffic* record, const QString& toolTip) {
    const QSize oldHint = sizeHint();
    tabs_.push_back(Tab{caption, toolTip, record, Measure(caption)});
    totalTabWidth_ += tabs_.back().width;
    UpdateScrollButtons();
    if (sizeHint() != oldHint)
        updateGeometry();
    update();
    AnnounceTab(count() - 1, QAccessible::ObjectCreated);
}

TTraffic* TrafficTabs::record(int index) const {
    if (index < 0 || index >= count())
        return nullptr;
    return tabs_[static_cast<std::size_t>(index)].record;
}

QString TrafficTabs::caption(int index) const {
    if (index < 0 || index >= count())
        return {};
    return tabs_[static_cast<std::size_t>(index)].caption;
}

QString TrafficTabs::toolTip(int index) const {
    if (index < 0 || index >= count())
        return {};
    return tabs_[static_cast<std::size_t>(index)].toolTip;
}

int TrafficTabs::TabIndex() const {
    return tabIndex_;
}

void TrafficTabs::setTabIndex(int index) {
    if (index == tabIndex_ || index < -1 || index >= count())
        return;
    bool allowChange = true;
    emit changing(index, &allowChange);
    // The slot may have changed the tabs; an index that no longer exists is dropped.
    if (!allowChange || index >= count())
        return;
    const int oldIndex = tabIndex_;
    tabIndex_ = index;
    if (index >= 0)
        EnsureVisible(index);
    update();
    AnnounceSelection(oldIndex);
}

void TrafficTabs::clear() {
    if (tabs_.empty() && tabIndex_ == -1)
        return;
    for (int index = count() - 1; index >= 0; --index)
        AnnounceTab(index, QAccessible::ObjectDestroyed);
    const QSize oldHint = sizeHint();
    tabs_.clear();
    ForgetGoneTabs();
    totalTabWidth_ = 0;
    tabIndex_ = -1;
    firstTab_ = 0;
    UpdateScrollButtons();
    if (sizeHint() != oldHint)
        updateGeometry();
    update();
}

void TrafficTabs::removeTab(int index) {
    if (index < 0 || index >= count())
        return;
    // A screen reader knows the tabs by their places: the last place goes, and the places from the
    // removed tab on take the names of the tabs that follow.
    AnnounceTab(count() - 1, QAccessible::ObjectDestroyed);
    const QSize oldHint = sizeHint();
    totalTabWidth_ -= tabs_[static_cast<std::size_t>(index)].width;
    tabs_.erase(tabs_.begin() + index);
    ForgetGoneTabs();
    if (tabIndex_ >= count())
        tabIndex_ = count() - 1;
    // Keep the same tabs in view where the removed one lay to their left.
    if (index < firstTab_)
        --firstTab_;
    firstTab_ = std::min(firstTab_, LastFirstTab());
    UpdateScrollButtons();
    if (tabIndex_ >= 0)
        EnsureVisible(tabIndex_);
    if (sizeHint() != oldHint)
        updateGeometry();
    update();
    for (int moved = index; moved < count(); ++moved)
        AnnounceTab(moved, QAccessible::NameChanged);
}

void TrafficTabs::selectNext(bool goForward) {
    if (count() < 2)
        return;
    int next = tabIndex_ + (goForward ? 1 : -1);
    if (next >= count())
        next = 0;
    else if (next < 0)
        next = count() - 1;
    setTabIndex(next);
}

QRect TrafficTabs::tabRect(int index) const {
    if (index < firstTab_ || index >= count())
        return {};
    const int right = TabsRight();
    int x = kLeftMargin;
    for (int i = firstTab_; i < index; ++i) {
        x += tabs_[static_cast<std::size_t>(i)].width - kSlant;
        if (x >= right)
            return {};
    }
    if (x >= right)
        return {};
    return QRect(x, 0, tabs_[static_cast<std::size_t>(index)].width, TabHeight(height()));
}

int TrafficTabs::tabAt(QPoint pos) const {
    if (!rect().contains(pos) || pos.x() >= TabsRight())
        return -1;
    const int tabHeight = TabHeight(height());
    if (tabIndex_ >= 0) {
        const QRect selected = tabRect(tabIndex_);
        if (!selected.isNull() && TabContains(selected.x(), selected.width(), tabHeight, pos))
            return tabIndex_;
    }
    // Left tabs lie in front of their right neighbours.
    int x = kLeftMargin;
    for (int i = firstTab_; i < count() && x <= pos.x(); ++i) {
        const int width = tabs_[static_cast<std::size_t>(i)].width;
        if (TabContains(x, width, tabHeight, pos))
            return i;
        x += width - kSlant;
    }
    return -1;
}

QSize TrafficTabs::sizeHint() const {
    const auto wanted = std::clamp<std::int64_t>(ContentWidth(), minimumSizeHint().width(), kPreferredWidth);
    return QSize(static_cast<int>(wanted), kStripHeight);
}

QSize TrafficTabs::minimumSizeHint() const {
    return QSize(kLeftMargin + 2 * kSlant + kMinCaptionWidth + 2 * kButtonWidth, kStripHeight);
}

bool TrafficTabs::event(QEvent* event) {
    if (event->type() == QEvent::ToolTip) {
        const auto* help = static_cast<QHelpEvent*>(event);
        const int index = tabAt(help->pos());
        if (index >= 0 && !toolTip(index).isEmpty())
            QToolTip::showText(help->globalPos(), Qt::convertFromPlainText(toolTip(index)), this,
                               tabRect(index));
        else
            QToolTip::hideText();
        return true;
    }
    return QWidget::event(event);
}

void TrafficTabs::changeEvent(QEvent* event) {
    if (event->type() == QEvent::FontChange)
        RemeasureAll();
    QWidget::changeEvent(event);
}

void TrafficTabs::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const int right = TabsRight();
    const int tabHeight = TabHeight(height());
    painter.fillRect(rect(), DitherBrush());
    painter.setClipRect(0, 0, right, height());

    struct Shown {
        int index;
        int x;
    };
    std::vector<Shown> shown;
    for (int i = firstTab_, x = kLeftMargin; i < count() && x < right; ++i) {
        shown.push_back({i, x});
        x += tabs_[static_cast<std::size_t>(i)].width - kSlant;
    }

    // The button face and the window colour lie close together in some palettes: the selected tab
    // stands out by its shape as well. It hangs lower than the tabs behind it and opens the page's
    // edge, while every caption keeps one place.
    const int behindHeight = tabHeight - kBehindRise;
    const QPalette& pal = palette();
    const auto drawTab = [&](const Shown& tab, bool selected) {
        const int width = tabs_[static_cast<std::size_t>(tab.index)].width;
        const QPolygon shape = TabShape(tab.x, width, selected ? tabHeight : behindHeight);
        painter.setPen(Qt::NoPen);
        painter.setBrush(selected ? pal.button() : pal.base());
        painter.drawPolygon(shape);
        if (selected) {
            // A bevel inside the outline lifts the selected tab out of the row.
            painter.setPen(pal.color(QPalette::Light));
            painter.drawLine(shape[0] + QPoint(1, 0), shape[3] + QPoint(1, -1));
            painter.setPen(pal.color(QPalette::Dark));
            painter.drawLine(shape[3] + QPoint(1, -1), shape[2] + QPoint(-1, -1));
            painter.drawLine(shape[2] + QPoint(-1, -1), shape[1] + QPoint(-1, 0));
        }
        painter.setPen(pal.color(QPalette::WindowText));
        painter.drawPolyline(QPolygon({shape[0], shape[3], shape[2], shape[1]}));
        const QRect textRect(tab.x + kSlant, 0, width - 2 * kSlant, behindHeight - 1);
        painter.drawText(textRect, Qt::AlignCenter | Qt::TextSingleLine,
                         tabs_[static_cast<std::size_t>(tab.index)].caption);
    };

    for (auto it = shown.rbegin(); it != shown.rend(); ++it) {
        if (it->index != tabIndex_)
            drawTab(*it, false);
    }
    // The page's lower edge runs over the tabs behind; the selected tab opens it and joins the page.
    painter.setPen(pal.color(QPalette::WindowText));
    painter.drawLine(0, 0, right - 1, 0);
    for (const Shown& tab : shown) {
        if (tab.index == tabIndex_)
            drawTab(tab, true);
    }
}

void TrafficTabs::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    const int index = tabAt(event->position().toPoint());
    if (index >= 0)
        setTabIndex(index);
}

void TrafficTabs::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    UpdateScrollButtons();
    SetFirstTab(std::min(firstTab_, LastFirstTab()));
    if (tabIndex_ >= 0)
        EnsureVisible(tabIndex_);
}

int TrafficTabs::Measure(const QString& caption) const {
    const int textWidth = std::max(fontMetrics().horizontalAdvance(caption), kMinCaptionWidth);
    return textWidth + 2 * kTextPadding + 2 * kSlant;
}

void TrafficTabs::RemeasureAll() {
    const QSize oldHint = sizeHint();
    totalTabWidth_ = 0;
    for (Tab& tab : tabs_) {
        tab.width = Measure(tab.caption);
        totalTabWidth_ += tab.width;
    }
    UpdateScrollButtons();
    firstTab_ = std::min(firstTab_, LastFirstTab());
    if (tabIndex_ >= 0)
        EnsureVisible(tabIndex_);
    if (sizeHint() != oldHint)
        updateGeometry();
    update();
}

std::int64_t TrafficTabs::ContentWidth() const {
    if (tabs_.empty())
        return kLeftMargin;
    return kLeftMargin + totalTabWidth_ - static_cast<std::int64_t>(tabs_.size() - 1) * kSlant + kLeftMargin;
}

bool TrafficTabs::NeedsScrolling() const {
    return ContentWidth() > width();
}

int TrafficTabs::TabsRight() const {
    return NeedsScrolling() ? std::max(width() - 2 * kButtonWidth, 0) : width();
}

// The largest first tab that still leaves no room unused at the right end: from it on, every tab
// up to the last fits.
int TrafficTabs::LastFirstTab() const {
    if (tabs_.empty() || !NeedsScrolling())
        return 0;
    const int room = TabsRight() - kLeftMargin - kSlant;
    std::int64_t used = 0;
    for (int i = count() - 1; i >= 0; --i) {
        used += tabs_[static_cast<std::size_t>(i)].width - kSlant;
        if (used > room)
            return std::min(i + 1, count() - 1);
    }
    return 0;
}

void TrafficTabs::SetFirstTab(int first) {
    first = std::clamp(first, 0, std::max(LastFirstTab(), 0));
    if (first == firstTab_)
        return;
    firstTab_ = first;
    UpdateScrollButtons();
    update();
}

void TrafficTabs::EnsureVisible(int index) {
    if (index < firstTab_) {
        SetFirstTab(index);
        return;
    }
    // Walking back from the tab finds the leftmost first tab that still shows it whole; this costs
    // one step per tab in view however long the row is.
    const int room = TabsRight() - kLeftMargin - kSlant;
    std::int64_t used = 0;
    int needed = index;
    for (int i = index; i >= 0; --i) {
        used += tabs_[static_cast<std::size_t>(i)].width - kSlant;
        if (used > room)
            break;
        needed = i;
    }
    if (firstTab_ < needed)
        SetFirstTab(needed);
}

void TrafficTabs::UpdateScrollButtons() {
    const bool scrolling = NeedsScrolling();
    if (scrolling) {
        const int buttonHeight = TabHeight(height());
        scrollLeft_->setGeometry(width() - 2 * kButtonWidth, 0, kButtonWidth, buttonHeight);
        scrollRight_->setGeometry(width() - kButtonWidth, 0, kButtonWidth, buttonHeight);
        scrollLeft_->setEnabled(firstTab_ > 0);
        scrollRight_->setEnabled(firstTab_ < LastFirstTab());
    }
    scrollLeft_->setVisible(scrolling);
    scrollRight_->setVisible(scrolling);
}

void TrafficTabs::ScrollBy(int delta) {
    SetFirstTab(firstTab_ + delta);
}

// Once told that a tab went, a reader may ask for it no more.
void TrafficTabs::ForgetGoneTabs() {
    if (!QAccessible::isActive())
        return;
    ::tarvimo::ui::ForgetGoneTabs(*this);
}

// Events that name the tab's own interface: the AT-SPI bridge turns these into children-changed
// signals with the child's reference, where a reorder of the whole strip would go out in a form that
// readers reject.
void TrafficTabs::AnnounceTab(int index, QAccessible::Event change) {
    if (!QAccessible::isActive())
        return;
    QAccessibleInterface* strip = QAccessible::queryAccessibleInterface(this);
    QAccessibleInterface* tab = strip != nullptr ? strip->child(index) : nullptr;
    if (tab == nullptr)
        return;
    QAccessibleEvent event(tab, change);
    QAccessible::updateAccessibility(&event);
}

void TrafficTabs::AnnounceSelection(int oldIndex) {
    if (!QAccessible::isActive())
        return;
    QAccessible::State selected;
    selected.selected = true;
    for (int index : {oldIndex, tabIndex_}) {
        if (index < 0 || index >= count())
            continue;
        QAccessibleStateChangeEvent event(this, selected);
        event.setChild(index);
        QAccessible::updateAccessibility(&event);
    }
    if (oldIndex >= 0 && oldIndex < count()) {
        QAccessibleEvent event(this, QAccessible::SelectionRemove);
        event.setChild(oldIndex);
        QAccessible::updateAccessibility(&event);
    }
    if (tabIndex_ >= 0) {
        QAccessibleEvent event(this, QAccessible::Selection);
        event.setChild(tabIndex_);
        QAccessible::updateAccessibility(&event);
    }
}

} // namespace tarvimo::ui
