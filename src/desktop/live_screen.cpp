/*
 * Runs the brief's text fields through the compliance screen in the background and marks what it
 * blocks. Each text change restarts a rest timer; when it fires, the texts are copied into a brief
 * on the window thread and a worker screens that copy. The watcher's finished handler then marks
 * the fields and, if a request came in meanwhile, starts one more run.
 */
#include "desktop/live_screen.h"

#include <QCoreApplication>
#include <QInputMethodEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextCharFormat>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>

#include "core/utils/logger.h"
#include "desktop/widgets.h"

namespace pictora {
namespace {

// Underlines ranges of an entry's text without changing the text: QLineEdit draws formats
// given as input-method attributes, whose starts count from the cursor; a box draws them as
// extra selections.
void underline(QWidget* field, const std::vector<std::pair<int, int>>& ranges) {
  // An empty list of ranges still goes through, which is how old marks are cleared. With the
  // cursor at 10, a range at 4 is sent as start -6.
  QTextCharFormat format;
  format.setUnderlineStyle(QTextCharFormat::WaveUnderline);
  format.setUnderlineColor(QColor(0xb3, 0x26, 0x1e));
  if (auto* edit = qobject_cast<QLineEdit*>(field)) {
    QList<QInputMethodEvent::Attribute> attributes;
    for (const auto& [start, length] : ranges)
      attributes.append(
          QInputMethodEvent::Attribute(QInputMethodEvent::TextFormat, start - edit->cursorPosition(), length, format));
    QInputMethodEvent event(QString(), attributes);
    QCoreApplication::sendEvent(edit, &event);
  } else if (auto* box = qobject_cast<QPlainTextEdit*>(field)) {
    QList<QTextEdit::ExtraSelection> marks;
    for (const auto& [start, length] : ranges) {
      QTextCursor cursor(box->document());
      cursor.setPosition(start);
      cursor.setPosition(start + length, QTextCursor::KeepAnchor);
      marks.append({cursor, format});
    }
    box->setExtraSelections(marks);
  }
  field->setProperty("blocked_ranges", static_cast<int>(ranges.size()));
}

}  // namespace

LiveScreen::LiveScreen(QObject* parent, std::vector<Field> fields, int delay_ms)
    : QObject(parent), fields_(std::move(fields)) {
  rest_.setSingleShot(true);
  rest_.setInterval(delay_ms);
  QObject::connect(&rest_, &QTimer::timeout, this, [this] { start(); });
  // Restarting the single-shot timer puts the screen off: with a 300 ms delay, changes at 0 and
  // 200 ms give one start at about 500 ms.
  for (const Field& field : fields_) ui::on_text_changed(field.text, this, [this] { rest_.start(); });
  QObject::connect(&watcher_, &QFutureWatcher<BriefScreening>::finished, this, [this] {
    // The count must drop before start() is called below, or start() would only set the flag
    // again.
    --in_flight_;
    ++finished_;
    show(watcher_.result());
    if (std::exchange(again_, false)) start();
  });
}

void LiveScreen::start() {
  if (in_flight_) {
    // However many requests arrive during a run, they fold into one rerun, which reads the texts
    // afresh.
    again_ = true;
    return;
  }
  Brief brief;
  for (const Field& field : fields_)
    for (const BriefText& text : BRIEF_TEXTS)
      if (field.key == text.key) brief.*text.member = ui::field_text(field.text).trimmed().toStdString();
  ++in_flight_;
  most_in_flight_ = std::max(most_in_flight_, in_flight_);
  // The brief is captured by value, so the worker touches no widget.
  watcher_.setFuture(QtConcurrent::run([brief]() -> BriefScreening {
    try {
      return screen_brief_fields(brief);
    } catch (const std::exception& e) {
      // A rule file that cannot be read is Generate's to report; typing goes on undisturbed.
      setup_logger().warning(std::string("screening as you type: ") + e.what());
      // An empty result still reaches show(), which clears the earlier marks and notes.
      return {};
    }
  }));
}

void LiveScreen::show(const BriefScreening& found) {
  for (const Field& field : fields_) {
    // Read again because the text may have changed since it was screened, and because the screened
    // copy was trimmed: positions must fit what the field holds now.
    const QString typed = ui::field_text(field.text);
    std::vector<std::pair<int, int>> ranges;
    QString text;
    for (const FieldFinding& f : found.blocks) {
      if (f.field != field.key) continue;
      const QString words = QString::fromStdString(f.finding.matched);
      // Words found in the folded text may not appear as typed: then only the note names them.
      if (const qsizetype at = typed.indexOf(words, 0, Qt::CaseInsensitive); at >= 0)
        ranges.emplace_back(static_cast<int>(at), static_cast<int>(words.size()));
      // The four texts go in with one arg() call, so a "%1" inside the typed words or a rule's
      // text is not taken for a placeholder.
      text += QString::fromUtf8("Blocked / 禁止: \"%1\" (%2). %3 Fix / 修改: %4\n")
                  .arg(words, QString::fromStdString(f.finding.rule_name), QString::fromStdString(f.finding.reason),
                       QString::fromStdString(f.finding.fix));
    }
    underline(field.text, ranges);
    field.note->setText(text.isEmpty() || field.name.isEmpty() ? text.trimmed() : field.name + ": " + text.trimmed());
    field.note->setVisible(!text.isEmpty());
    field.text->setToolTip(text.trimmed());  // the reason where the marked words are
  }
  if (shown_) shown_();
}

}  // namespace pictora
