// Small helpers the tab pages share (internal to the window).
#pragma once

#include <QGridLayout>
#include <QLabel>
#include <QString>

namespace pictora::ui {

inline QString q(const char* text) { return QString::fromUtf8(text); }
inline QString q(const std::string& text) { return QString::fromStdString(text); }

// A plain-text label; with `wrap`, its lines break at that many pixels (or at the page's edge).
inline QLabel* label(const QString& text, QWidget* parent, int wrap = 0, const char* name = nullptr) {
  auto* l = new QLabel(text, parent);
  l->setTextFormat(Qt::PlainText);
  if (wrap) {
    l->setWordWrap(true);
    l->setMaximumWidth(wrap);
  }
  if (name) l->setObjectName(name);
  return l;
}

inline QGridLayout* grid_of(QWidget* page) { return static_cast<QGridLayout*>(page->layout()); }

// The next free row of a grid page.
inline int next_row(QWidget* page) { return grid_of(page)->rowCount(); }

}  // namespace pictora::ui
