// Small helpers the tab pages share (internal to the window).
#pragma once

#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QString>
#include <QVBoxLayout>

#include <filesystem>
#include <functional>

#include "core/utils/files.h"
#include "desktop/bound.h"

namespace pictora::ui {

inline QString q(const char* text) { return QString::fromUtf8(text); }
inline QString q(const std::string& text) { return QString::fromStdString(text); }
// A path from Qt's text and back: UTF-8 between them on every system, never Windows' narrow code
// page (which names another folder: a user's Chinese name becomes Latin letters).
inline std::filesystem::path path_of(const QString& text) { return path_from_text(text.toStdString()); }
inline QString text_of(const std::filesystem::path& path) { return q(path_text(path)); }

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

// A caption whose first `key` is underlined and pressed with Alt: the window's main actions
// and its tabs can be reached without the mouse.
inline QString keyed(const QString& caption, QChar key) {
  QString out = caption;
  out.replace(QLatin1Char('&'), QLatin1String("&&"));
  const qsizetype at = out.indexOf(key);
  if (at >= 0) out.insert(at, QLatin1Char('&'));
  return out;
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

// The height of a line of text as the window lays it out: lines with Chinese in them are taller
// than the interface font's own.
inline int line_height(QWidget* parent) {
  const QLabel probe(QString::fromUtf8("Ag 中文"), parent);
  return probe.sizeHint().height();
}

// A labelled box of about `lines` wrapped lines in row `row`, bound to `variable`, for a text
// that is read as it is typed (features one per line). Tab leaves it, as it leaves an entry.
inline QPlainTextEdit* text_box(QWidget* parent, const QString& text, BoundText& variable, int row, int lines) {
  QGridLayout* grid = grid_of(parent);
  QLabel* l = label(text, parent);
  l->setContentsMargins(0, 6, 15, 6);
  grid->addWidget(l, row, 0, Qt::AlignLeft | Qt::AlignTop);
  auto* box = new QPlainTextEdit(parent);
  box->setTabChangesFocus(true);
  box->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  box->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  box->setFixedHeight(lines * line_height(parent) + 2 * static_cast<int>(box->document()->documentMargin()) +
                      2 * box->frameWidth() + 2);
  box->setMinimumWidth(box->fontMetrics().horizontalAdvance(QString(30, QLatin1Char('n'))));
  grid->addWidget(padded(box, 6, 6), row, 1);
  variable.bind(box);
  return box;
}

// The text of an entry or a box.
inline QString field_text(const QWidget* field) {
  if (const auto* edit = qobject_cast<const QLineEdit*>(field)) return edit->text();
  if (const auto* box = qobject_cast<const QPlainTextEdit*>(field)) return box->toPlainText();
  return {};
}

// Calls `changed` whenever the text of an entry or a box changes.
inline void on_text_changed(QWidget* field, QObject* context, const std::function<void()>& changed) {
  if (auto* edit = qobject_cast<QLineEdit*>(field)) QObject::connect(edit, &QLineEdit::textChanged, context, changed);
  if (auto* box = qobject_cast<QPlainTextEdit*>(field))
    QObject::connect(box, &QPlainTextEdit::textChanged, context, changed);
}

}  // namespace pictora::ui
