/*
 * Stacks a scroll area over a row of actions; the constructor installs both layouts, and the
 * accessors fetch them back from their widgets.
 */
#include "desktop/tab_page.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QScrollArea>
#include <QVBoxLayout>

namespace pictora {

TabPage::TabPage(QWidget* parent, const char* content_name) : QWidget(parent) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  auto* scroller = new QScrollArea(this);
  // Without this the content would keep its own size instead of filling a larger viewport.
  scroller->setWidgetResizable(true);
  scroller->setFrameShape(QFrame::NoFrame);
  content_ = new QWidget(scroller);
  content_->setObjectName(content_name);
  auto* grid = new QGridLayout(content_);
  grid->setContentsMargins(18, 18, 18, 18);
  grid->setVerticalSpacing(0);
  grid->setColumnStretch(1, 1);
  scroller->setWidget(content_);
  column->addWidget(scroller, 1);
  actions_ = new QWidget(this);
  actions_->setObjectName(QString(content_name) + "_actions");
  auto* line = new QHBoxLayout(actions_);
  line->setContentsMargins(18, 8, 18, 8);
  // A hidden widget takes no room in the column, so a page without actions has no empty strip.
  actions_->hide();
  column->addWidget(actions_);
}

// The cast is unchecked: content_ must keep the grid layout the constructor gave it.
QGridLayout* TabPage::grid() const { return static_cast<QGridLayout*>(content_->layout()); }

QHBoxLayout* TabPage::actions() {
  actions_->show();
  return static_cast<QHBoxLayout*>(actions_->layout());
}

}  // namespace pictora
