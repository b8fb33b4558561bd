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

namespace pictora {

class BoundText {
 public:
  explicit BoundText(std::string initial = {}) : value_(std::move(initial)) {}

  std::string get() const {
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
