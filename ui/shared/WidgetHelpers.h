// Small helpers for building the window's controls, shared by its pages.
#pragma once

#include <QLabel>
#include <QString>
#include <QWidget>

namespace tarvimo::ui {

// Gives `widget` its object name, which tests and screen readers find it by, and returns it.
template <class W> W* Named(W* widget, const char* name) {
    widget->setObjectName(QLatin1String(name));
    return widget;
}

// A label that shows its text as it is: an interface's name or description never becomes markup.
inline QLabel* PlainLabel(const QString& text, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    return label;
}

} // namespace tarvimo::ui
