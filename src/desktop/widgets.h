// Small helpers the tab pages share (internal to the window).
#pragma once

#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QString>
#include <QVBoxLayout>

#include "desktop/bound.h"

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

// A push button that tests find by `name`. Enter presses it while it has the focus, as Space
// does (outside a dialog a button answers only Space otherwise).
inline QPushButton* button(const QString& text, QWidget* parent, const char* name) {
  auto* b = new QPushButton(text, parent);
  b->setObjectName(name);
  b->setAutoDefault(true);
  return b;
}

// `w` in a holder of its own with `top` and `bottom` pixels of space, for a grid cell; with
// `own_width` it keeps its natural width at the left instead of taking the cell's.
inline QWidget* padded(QWidget* w, int top, int bottom, bool own_width = false) {
  auto* holder = new QWidget(w->parentWidget());
  auto* box = new QVBoxLayout(holder);
  box->setContentsMargins(0, top, 0, bottom);
  box->addWidget(w, 0, own_width ? Qt::AlignLeft : Qt::Alignment());
  return holder;
}

inline QGridLayout* grid_of(QWidget* page) { return static_cast<QGridLayout*>(page->layout()); }

// The next free row of a grid page.
inline int next_row(QWidget* page) { return grid_of(page)->rowCount(); }

// A labelled single-line entry in row `row` of the two-column grid of `parent`, bound to
// `variable`; a `secret` one shows dots.
inline QLineEdit* entry(QWidget* parent, const QString& text, BoundText& variable, int row, bool secret = false) {
  QGridLayout* grid = grid_of(parent);
  QLabel* l = label(text, parent);
  l->setContentsMargins(0, 6, 15, 6);
  auto* edit = new QLineEdit(parent);
  // Level with its entry even when a note opens under the entry.
  l->setMinimumHeight(edit->sizeHint().height() + 12);
  grid->addWidget(l, row, 0, Qt::AlignLeft | Qt::AlignTop);
  // Room for a short text at least; the grid's stretch gives the rest. Wider minimums push the
  // page past the smallest window where the face's characters are wide (a Chinese system's).
  edit->setMinimumWidth(edit->fontMetrics().horizontalAdvance(QString(30, QLatin1Char('n'))));
  if (secret) {
    edit->setEchoMode(QLineEdit::Password);
    edit->setStyleSheet("lineedit-password-character: 8226");  // "•"
  }
  grid->addWidget(padded(edit, 6, 6), row, 1);
  variable.bind(edit);
  return edit;
}

}  // namespace pictora::ui
