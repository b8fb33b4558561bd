#include "desktop/pack_view.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QStackedLayout>
#include <QTabBar>
#include <QTabWidget>
#include <QToolButton>
#include <QtConcurrent/QtConcurrentRun>

#include "desktop/picture_viewer.h"
#include "desktop/widgets.h"

namespace pictora {
namespace {

using ui::q;

// The pictures grow with the room the window and the handle above give them, from a size that
// leaves a batch's rows in sight in the smallest window up to this size, at which their
// thumbnails are made.
constexpr int kSmallest = 32;
constexpr int kLargest = 200;
constexpr int kTextWidth = 140;  // a file name (shortened in the middle when longer) and the sizes

QToolButton* new_tile(QWidget* parent, int icon) {
  auto* tile = new QToolButton(parent);
  tile->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
  tile->setAutoRaise(true);
  tile->setIconSize(QSize(icon, icon));
  tile->setFixedWidth(std::max(kTextWidth, icon + 12));
  return tile;
}

}  // namespace

PackView::PackView(QWidget* parent, PictureViewer* viewer) : QWidget(parent), viewer_(viewer) {
  setObjectName("pack_view");
  stack_ = new QStackedLayout(this);
  empty_ = ui::label(QString(), this, 0, "pack_empty");  // says something once a task is selected
  empty_->setAlignment(Qt::AlignCenter);
  empty_->setEnabled(false);
  stack_->addWidget(empty_);
  pages_ = new QTabWidget(this);
  pages_->setObjectName("pack_pages");
  pages_->setDocumentMode(true);
  stack_->addWidget(pages_);
  // The height of everything but the picture: the tab bar, a tile's two lines of text and
  // padding, the row's margins. The window decides the rest, never what is selected, so
  // selecting another task moves nothing.
  {
    auto* probe = new QWidget();
    pages_->addTab(probe, "X");  // an empty tab bar has no height yet
    QToolButton* tile = new_tile(probe, kSmallest);
    tile->setText("X\nX");
    QPixmap icon(kSmallest, kSmallest);
    icon.fill();
    tile->setIcon(icon);
    overhead_ = pages_->tabBar()->sizeHint().height() + tile->sizeHint().height() - kSmallest + 6;
    pages_->removeTab(0);
    delete probe;
  }
  setMinimumHeight(overhead_ + kSmallest);
  setMaximumHeight(overhead_ + kLargest);
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Ignored);

  connect(&watcher_, &QFutureWatcher<std::vector<PackPicture>>::finished, this, [this] {
    auto* pictures = new std::vector<PackPicture>(watcher_.result());
    const std::filesystem::path folder = folder_;
    const bool current = pack_stamp(folder) == loading_;
    cache_.insert(loading_, pictures, 1);
    if (current) fill(folder, *cache_.object(loading_));
  });
}

void PackView::show_pack(const std::filesystem::path& folder) {
  folder_ = folder;
  const QString stamp = folder.empty() ? QString() : pack_stamp(folder);
  if (const std::vector<PackPicture>* cached = stamp.isEmpty() ? nullptr : cache_.object(stamp)) {
    fill(folder, *cached);
    return;
  }
  fill(folder, {});
  if (stamp.isEmpty()) return;
  // Decoding twenty pictures takes a while: never on the window thread.
  loading_ = stamp;
  watcher_.setFuture(QtConcurrent::run([folder] { return pack_pictures(folder, kLargest); }));
}

int PackView::icon_size() const { return std::clamp(height() - overhead_, kSmallest, kLargest); }

void PackView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  const int icon = icon_size();
  for (int page = 0; page < pages_->count(); ++page)
    for (QToolButton* tile : tiles(page)) {
      tile->setIconSize(QSize(icon, icon));
      tile->setFixedWidth(std::max(kTextWidth, icon + 12));
    }
}

std::vector<QToolButton*> PackView::tiles(int page) const {
  std::vector<QToolButton*> out;
  if (QWidget* w = pages_->widget(page))
    for (QToolButton* t : w->findChildren<QToolButton*>()) out.push_back(t);
  return out;
}

void PackView::fill(const std::filesystem::path& folder, const std::vector<PackPicture>& pictures) {
  // Grouped by platform, the shared pictures first, each group in the manifest's order.
  std::vector<QString> platforms{"all"};
  for (const PackPicture& p : pictures)
    if (std::find(platforms.begin(), platforms.end(), p.platform) == platforms.end()) platforms.push_back(p.platform);
  shown_.clear();
  for (const QString& platform : platforms)
    for (const PackPicture& p : pictures)
      if (p.platform == platform) shown_.push_back(p);

  // The platform on show stays on show from one task to the next.
  const QVariant was = pages_->count() ? pages_->tabBar()->tabData(pages_->currentIndex()) : QVariant();
  while (pages_->count()) {
    QWidget* page = pages_->widget(0);
    pages_->removeTab(0);
    delete page;
  }
  std::size_t index = 0;
  for (const QString& platform : platforms) {
    auto* row = new QWidget();
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(0, 4, 0, 0);
    line->setSpacing(4);
    int count = 0;
    for (; index < shown_.size() && shown_[index].platform == platform; ++index, ++count) {
      const PackPicture& p = shown_[index];
      QToolButton* tile = new_tile(row, icon_size());
      tile->setObjectName("pic_" + p.name);
      tile->setIcon(QPixmap::fromImage(p.thumbnail));
      tile->setText(tile->fontMetrics().elidedText(p.name, Qt::ElideMiddle, kTextWidth - 10) + "\n" +
                    QString("%1×%2 · %3 KB").arg(p.size.width()).arg(p.size.height()).arg(kilobytes(p)));
      tile->setToolTip(p.name + "\n" + picture_facts(p) + q("\nClick for full size / 点击查看大图"));
      connect(tile, &QToolButton::clicked, this, [this, folder, index] { viewer_->open(folder, shown_, index); });
      line->addWidget(tile);
    }
    if (!count) {
      delete row;
      continue;
    }
    line->addStretch(1);
    auto* scroller = new QScrollArea();
    scroller->setWidget(row);
    scroller->setWidgetResizable(true);
    scroller->setFrameShape(QFrame::NoFrame);
    scroller->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroller->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    const QString label = platform_label(platform);
    const int tab = pages_->addTab(scroller, QString("%1 (%2)").arg(label).arg(count));
    pages_->tabBar()->setTabData(tab, platform);
    if (platform == was.toString()) pages_->setCurrentIndex(tab);
  }
  stack_->setCurrentWidget(pages_->count() ? static_cast<QWidget*>(pages_) : empty_);
  empty_->setText(folder.empty() ? QString() : q("No pictures for this task yet / 此任务暂无图片"));
}

}  // namespace pictora
