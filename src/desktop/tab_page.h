// What the three tabs share: a page whose content keeps its natural size and scrolls in a
// window smaller than that, so nothing on it is ever squeezed or clipped, with a row of actions
// below it that stays in sight at every size.
#pragma once

#include <QWidget>

class QGridLayout;
class QHBoxLayout;

namespace pictora {

class TabPage : public QWidget {
 public:
  // `content_name` names the scrolling content (a two-column grid) for tests and styles.
  TabPage(QWidget* parent, const char* content_name);

  QWidget* content() const { return content_; }
  QGridLayout* grid() const;
  // The row under the scrolling part; hidden until a page asks for it.
  QHBoxLayout* actions();

 private:
  QWidget* content_ = nullptr;
  QWidget* actions_ = nullptr;
};

}  // namespace pictora
