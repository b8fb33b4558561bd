// Values that one widget (or one group of radio buttons) shows and edits: reading one gives
// what the widget shows at that moment, writing one changes the widget. Window thread only.
#pragma once

#include <QAbstractButton>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QRadioButton>

#include <string>
#include <utility>
#include <vector>

#include "core/utils/memory.h"

namespace pictora {

// What a bound text holds: a key is read without leaving copies behind in freed memory, and is
// not kept beside the entry that shows it.
enum class Holds { Text, Key };

class BoundText {
 public:
  explicit BoundText(std::string initial = {}, Holds holds = Holds::Text)
      : value_(std::move(initial)), key_(holds == Holds::Key) {}
  BoundText(BoundText&&) = default;
  BoundText& operator=(BoundText&&) = default;
  ~BoundText() {
    if (key_) wipe_text(value_);
  }

  std::string get() const {
    if (edit_ && key_) return key_text(edit_->text());
    if (edit_) return edit_->text().toStdString();
    if (box_) return box_->toPlainText().toStdString();
    if (label_) return label_->text().toStdString();
    if (combo_) return combo_->currentData().toString().toStdString();
    for (const auto& [button, value] : radios_)
      if (button && button->isChecked()) return value;
    return value_;
  }

  void set(const std::string& value) {
    value_ = value;
    show();
    forget_key();
  }

  // The entry shows the value from now on and edits it.
  void bind(QLineEdit* edit) { attach(edit_, edit); }
  // A multi-line box, the same way.
  void bind(QPlainTextEdit* box) { attach(box_, box); }
  // A label that shows the value (and never edits it).
  void bind(QLabel* label) { attach(label_, label); }
  // A read-only combo box whose items carry the values as their data.
  void bind(QComboBox* combo) { attach(combo_, combo); }
  // One radio button of a group; checked when the value is `value`.
  void bind(QRadioButton* button, std::string value) {
    value_ = get();
    radios_.emplace_back(button, std::move(value));
    show();
  }

 private:
  template <typename Widget>
  void attach(QPointer<Widget>& slot, Widget* widget) {
    value_ = get();
    slot = widget;
    show();
    forget_key();
  }

  // The entry holds the key now: no second copy here.
  void forget_key() {
    if (key_ && edit_) wipe_text(value_);
  }

  // The text as UTF-8, its one temporary copy wiped.
  static std::string key_text(const QString& text) {
    QByteArray utf8 = text.toUtf8();
    std::string out(utf8.constData(), static_cast<std::size_t>(utf8.size()));
    wipe_memory(utf8.data(), static_cast<std::size_t>(utf8.size()));
    return out;
  }

  void show() {
    const QString text = QString::fromStdString(value_);
    if (edit_ && edit_->text() != text) edit_->setText(text);
    if (box_ && box_->toPlainText() != text) box_->setPlainText(text);
    if (label_) label_->setText(text);
    if (combo_) {
      const int index = combo_->findData(text);
      if (index >= 0) combo_->setCurrentIndex(index);
    }
    for (const auto& [button, value] : radios_)
      if (button) button->setChecked(value == value_);
  }

  std::string value_;
  bool key_ = false;
  QPointer<QLineEdit> edit_;
  QPointer<QPlainTextEdit> box_;
  QPointer<QLabel> label_;
  QPointer<QComboBox> combo_;
  std::vector<std::pair<QPointer<QRadioButton>, std::string>> radios_;
};

class BoundBool {
 public:
  explicit BoundBool(bool initial = false) : value_(initial) {}

  bool get() const { return button_ ? button_->isChecked() : value_; }
  void set(bool value) {
    value_ = value;
    if (button_) button_->setChecked(value);
  }
  // A check button shows the value from now on and edits it.
  void bind(QAbstractButton* button) {
    value_ = get();
    button_ = button;
    button_->setChecked(value_);
  }

 private:
  bool value_;
  QPointer<QAbstractButton> button_;
};

}  // namespace pictora
