#include "desktop/tasks_page.h"

#include <QComboBox>
#include <QDateTime>
#include <QEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSplitter>
#include <QTextBlock>
#include <QTextLayout>
#include <QTreeWidget>

#include <algorithm>
#include <cmath>
#include <functional>

#include "desktop/app.h"
#include "desktop/pack_view.h"
#include "desktop/photo_icons.h"
#include "desktop/picture_viewer.h"
#include "desktop/widgets.h"

namespace pictora {
namespace {

using ui::q;

// What the list shows of a task's data: its product title and its photo; empty texts when the
// data cannot be read. `brief` tells the tasks of one batch (the same facts) apart from others.
struct ListingFacts {
  std::string title;
  std::string photo;
  std::string brief;
};
// The product title of a task's facts, as the seller typed it; empty when there is none.
std::string title_of(const Json& brief) {
  if (!brief.is_object() || !brief.contains("title")) return {};
  const Json& title = brief.at("title");
  return title.is_string() ? title.get<std::string>() : text_form(title);
}

ListingFacts facts_of(const std::string& data) {
  ListingFacts facts;
  try {
    const Json doc = parse_json(data, "task data");
    if (doc.contains("brief") && doc.at("brief").contains("title")) {
      facts.title = title_of(doc.at("brief"));
      facts.brief = text_form(doc.at("brief"));
    }
    if (doc.contains("source") && doc.at("source").is_string()) facts.photo = doc.at("source").get<std::string>();
  } catch (const std::exception&) {
  }
  return facts;
}

// The order of the list: newest batch first, and within a batch its photos in the order they were
// given, as the seller chose them. A batch is what one Generate made: tasks of one mode with the
// same facts, each made within seconds of the one before.
std::vector<std::size_t> list_order(const std::vector<JobListing>& tasks, const std::vector<ListingFacts>& facts) {
  constexpr double kSameBatch = 5.0;  // seconds between two tasks of one batch, at most
  std::vector<std::size_t> order;
  order.reserve(tasks.size());
  for (std::size_t start = 0; start < tasks.size();) {
    std::size_t end = start + 1;  // tasks are newest first
    while (end < tasks.size() && tasks[end].mode == tasks[end - 1].mode && !facts[end].brief.empty() &&
           facts[end].brief == facts[end - 1].brief && tasks[end - 1].created - tasks[end].created < kSameBatch)
      ++end;
    for (std::size_t i = end; i-- > start;) order.push_back(i);
    start = end;
  }
  return order;
}

// Every status a task can have, in the order a task goes through them, with its words.
constexpr std::pair<Status, const char*> kStatusWords[] = {
    {Status::Ready, "ready / 待处理"},         {Status::Running, "running / 处理中"},
    {Status::Paused, "paused / 已暂停"},       {Status::Attention, "attention / 需处理"},
    {Status::Completed, "completed / 已完成"},
};

}  // namespace

QString status_words(Status status) {
  for (const auto& [key, text] : kStatusWords)
    if (status == key) return ui::q(text);
  return ui::q(to_text(status));
}

QString mode_words(Mode mode) { return ui::q(mode == Mode::Cloud ? "cloud / 云端" : "byok / 自有 API"); }

namespace {

// What the details of a task say. The product comes first, as a seller looks for it; the billing
// facts (task ID, cloud job ID, image requests started) last, for checking a bill against.
QString detail_text(const Job& job) {
  // One line, as the list's row shows it: the details take their room from the list and the pack.
  QStringList head;
  for (const std::string& fact : {title_of(job.data.brief), path_text(path_from_text(job.data.source).filename())})
    if (!fact.empty()) head << q(fact);
  QString text = (head << status_words(job.status) << mode_words(job.mode)).join(q("  ·  "));
  if (!job.note.empty()) text += "\n" + q(job.note);
  const std::string remote = job.data.submitted() ? *job.data.remote_id : "—";
  return text + q("\nOutput / 输出: " + job.output + "\nTask ID / 任务编号: " + job.id + " | Cloud ID: " + remote +
                  " | BYOK request attempts / 请求次数: " + std::to_string(job.data.call_attempts));
}

// Calls `fit` whenever the watched widget changes its width: wrapped lines change with it.
class OnResize : public QObject {
 public:
  OnResize(QObject* parent, std::function<void()> fit) : QObject(parent), fit_(std::move(fit)) {}

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Resize) fit_();
    return QObject::eventFilter(watched, event);
  }

 private:
  std::function<void()> fit_;
};

// The handle between the list and what is below it: a grip in its middle, in the selection's
// colour under the mouse, so a seller sees that it moves and where to take hold of it.
class Grip : public QSplitterHandle {
 public:
  Grip(Qt::Orientation orientation, QSplitter* parent) : QSplitterHandle(orientation, parent) {
    setAttribute(Qt::WA_Hover);
    setToolTip(q("Drag to give the list or the pictures more room / 拖动以调整列表与图片的空间"));
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    const bool hot = underMouse() || down_;
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(palette().color(hot ? QPalette::Highlight : QPalette::Dark));
    painter.drawRoundedRect(QRectF(width() / 2.0 - 32, height() / 2.0 - 2.5, 64, 5), 2.5, 2.5);
  }
  bool event(QEvent* event) override {
    if (event->type() == QEvent::HoverEnter || event->type() == QEvent::HoverLeave) update();
    return QSplitterHandle::event(event);
  }
  void mousePressEvent(QMouseEvent* event) override {
    down_ = true;
    QSplitterHandle::mousePressEvent(event);
  }
  void mouseReleaseEvent(QMouseEvent* event) override {
    down_ = false;
    update();
    QSplitterHandle::mouseReleaseEvent(event);
  }

 private:
  bool down_ = false;
};

// The list above, the details and pack below. `place` decides the list's height whenever the
// room changes, after the splitter has shared it out its own way.
class Split : public QSplitter {
 public:
  Split(QWidget* parent, std::function<void()> place) : QSplitter(Qt::Vertical, parent), place_(std::move(place)) {}

 protected:
  QSplitterHandle* createHandle() override { return new Grip(orientation(), this); }
  void resizeEvent(QResizeEvent* event) override {
    QSplitter::resizeEvent(event);
    place_();
  }
  // The details below grew or shrank with the selected task: the list gets back what it can.
  bool event(QEvent* event) override {
    const bool done = QSplitter::event(event);
    if (event->type() == QEvent::LayoutRequest) place_();
    return done;
  }

 private:
  std::function<void()> place_;
};

}  // namespace

TasksPage::TasksPage(QWidget* parent, App& app, QWidget* window) : TabPage(parent, "history"), app_(app) {
  QGridLayout* grid = this->grid();
  QLabel* notice = ui::label(
      q("Resume reuses cloud request IDs and cached local backgrounds when available; a new task is charged again.\n"
        "继续任务会复用云端请求编号及已缓存背景；新建任务会产生新的费用。"),
      content(), 900);
  notice->setContentsMargins(0, 0, 0, 2);
  grid->addWidget(notice, 0, 0, 1, 2);
  add_buttons(grid);
  split_ = new Split(content(), [this] { place_split(); });
  split_->setObjectName("tasks_split");
  split_->setChildrenCollapsible(false);
  split_->setHandleWidth(8);
  // Its preferred height is whatever the page leaves (the page's wrapped notice makes the
  // scroll area size the page by preferred heights, and a list's default one would overflow).
  split_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Ignored);
  add_list();
  add_detail(window);
  // Once the seller has moved the handle, the list keeps that height for the session.
  QObject::connect(split_, &QSplitter::splitterMoved, [this] { chosen_list_ = split_->sizes().value(0); });
  grid->addWidget(split_, 2, 0, 1, 2);
  grid->setRowStretch(2, 1);
}

void TasksPage::add_buttons(QGridLayout* grid) {
  auto* buttons = new QWidget(content());
  auto* rows = new QVBoxLayout(buttons);
  rows->setContentsMargins(0, 0, 0, 0);
  rows->setSpacing(4);
  auto* line = new QHBoxLayout();
  line->setSpacing(4);
  struct Action {
    const char* caption;
    char key;  // pressed with Alt
    const char* name;
    std::function<void()> run;
  };
  const Action actions[] = {
      {"Resume selected / 继续所选任务", 'R', "resume", [this] { app_.resume(selected_id()); }},
      {"Open output / 打开输出目录", 'O', "open_output", [this] { app_.open_output(selected_id()); }},
      {"Pause after current call / 本次调用后暂停", 'P', "pause", [this] { app_.pause(); }},
      {"Refresh / 刷新", 'f', "refresh", [this] { refresh(); }},
      {"Use the facts of the selected task / 使用所选任务的商品信息", 'U', "use_facts",
       [this] { app_.use_task_facts(selected_id()); }},
      {"Resume all ready / 全部继续", 'a', "resume_all", [this] { app_.resume_all(tasks_); }},
  };
  for (const Action& action : actions) {
    QPushButton* b = ui::button(ui::keyed(q(action.caption), QLatin1Char(action.key)), buttons, action.name);
    QObject::connect(b, &QPushButton::clicked, action.run);
    // From here on a second row (with the status filter), so the first fits the smallest window.
    if (std::string_view(action.name) == "use_facts") {
      line->addStretch(1);
      rows->addLayout(line);
      line = new QHBoxLayout();
    }
    line->addWidget(b);
  }
  status_filter_ = new QComboBox(buttons);
  status_filter_->setObjectName("status_filter");
  status_filter_->addItem(q("All statuses / 全部状态"), QString());
  for (const auto& [status, words] : kStatusWords) status_filter_->addItem(q(words), q(to_text(status)));
  QObject::connect(status_filter_, &QComboBox::currentIndexChanged, [this] { refresh(); });
  line->addWidget(status_filter_);
  line->addStretch(1);
  rows->addLayout(line);

  // Above everything whose height changes (the list, the details, thumbnails, the status line
  // and progress bar below the tabs), so a click aimed at a button always lands on it.
  grid->addWidget(ui::padded(buttons, 0, 6), 1, 0, 1, 2);
}

void TasksPage::add_list() {
  tree_ = new QTreeWidget(split_);
  tree_->setObjectName("tree");
  tree_->setColumnCount(5);
  tree_->setHeaderLabels(
      {q("Mode / 模式"), q("Status / 状态"), q("Product / 商品"), q("Photo / 图片"), q("Created / 创建时间")});
  tree_->setRootIsDecorated(false);
  tree_->setUniformRowHeights(true);
  tree_->setSelectionMode(QAbstractItemView::SingleSelection);
  // The product takes what the other columns leave, so the time stays in sight.
  tree_->setColumnWidth(0, 115);
  tree_->setColumnWidth(1, 130);
  tree_->setColumnWidth(3, 120);
  tree_->setColumnWidth(4, 125);
  tree_->header()->setStretchLastSection(false);
  tree_->header()->setSectionResizeMode(2, QHeaderView::Stretch);
  // However the handle is dragged, the list keeps a few rows in sight.
  tree_->setMinimumHeight(tree_->fontMetrics().height() * 3 + tree_->header()->sizeHint().height());
  tree_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Ignored);
  QObject::connect(tree_, &QTreeWidget::itemSelectionChanged, [this] { show_job(); });
  photo_icons_ = new PhotoIcons(tree_, 3, tree_->fontMetrics().height());
  tree_->viewport()->installEventFilter(new OnResize(tree_, [this] { photo_icons_->show_visible(); }));
  // A row as the list draws it, with a photo and Chinese in it, before there are any.
  {
    auto* probe = new QTreeWidgetItem(tree_, {mode_words(Mode::Byok), status_words(Status::Ready), q("商品")});
    QPixmap icon(tree_->iconSize());
    icon.fill();
    probe->setIcon(3, icon);
    row_height_ = std::max(tree_->sizeHintForRow(0), tree_->fontMetrics().height());
    delete probe;
  }
  split_->addWidget(tree_);
}

void TasksPage::add_detail(QWidget* window) {
  auto* below = new QWidget(split_);
  auto* column = new QVBoxLayout(below);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  detail_ = new QPlainTextEdit(below);
  detail_->setObjectName("detail");
  detail_->setReadOnly(true);
  detail_->setWordWrapMode(QTextOption::WordWrap);
  detail_->document()->setDocumentMargin(2);  // the frame sets it off enough; the list gets the pixels
  fit_detail();
  detail_->viewport()->installEventFilter(new OnResize(detail_, [this] { fit_detail(); }));
  // Straight in the column: a change of its height reaches the splitter without a holder's delay.
  column->addWidget(detail_);
  column->addSpacing(2);

  auto* viewer = new PictureViewer(window);
  pack_view_ = new PackView(below, viewer);
  column->addWidget(ui::padded(pack_view_, 0, 4), 1);
  below->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Ignored);
  split_->addWidget(below);
}

void TasksPage::place_split() {
  const QList<int> sizes = split_->sizes();
  if (sizes.size() != 2) return;
  const int room = sizes[0] + sizes[1];
  const int below_least = split_->widget(1)->minimumSizeHint().height();
  const int below_most = below_least + pack_view_->maximumHeight() - pack_view_->minimumHeight();
  const int frame = tree_->header()->sizeHint().height() + 2 * tree_->frameWidth();
  // A row's photo can make it taller than the measure taken before there were any.
  const int row = std::max(row_height_, tree_->topLevelItemCount() ? tree_->sizeHintForRow(0) : 0);
  // Unless the seller chose, five whole rows of a batch and a glimpse of the next, and half of
  // any room beyond them and the least the details and pack need: the rest enlarges the pictures.
  int list = chosen_list_;
  if (list <= 0) {
    const int five = frame + 5 * row + row / 2;
    list = five + std::max(0, room - five - below_least) / 2;
  }
  // Past the largest pictures, the room is the list's.
  list = std::clamp(std::max(list, room - below_most), tree_->minimumHeight(),
                    std::max(tree_->minimumHeight(), room - below_least));
  if (list != sizes[0]) split_->setSizes({list, room - list});
}

void TasksPage::fit_detail() {
  // Every line of the details shows, the billing facts last among them, without scrolling; the
  // buttons sit above, so a taller area only shortens the list or the pictures. Never less than
  // the three lines a task without a note has, so most selections move nothing. Measured on the
  // laid-out text: lines with Chinese in them are taller than the interface font's own lines.
  // Laid out here rather than read from the document, which lays out its blocks only as they
  // are drawn and until then knows one line of each.
  QTextDocument* doc = detail_->document();
  const qreal width = detail_->viewport()->width() - 2 * doc->documentMargin();
  qreal text_height = 0;
  for (QTextBlock block = doc->begin(); width > 0 && block.isValid(); block = block.next()) {
    QTextLayout lines(block.text(), detail_->font(), detail_->viewport());
    lines.setTextOption(doc->defaultTextOption());
    lines.beginLayout();
    for (QTextLine l = lines.createLine(); l.isValid(); l = lines.createLine()) {
      l.setLineWidth(width);
      text_height += l.height();
    }
    lines.endLayout();
  }
  const int line = detail_->fontMetrics().lineSpacing();
  const int wanted = std::clamp(static_cast<int>(std::ceil(text_height)), 3 * line, 12 * line);
  const int height = wanted + 2 * detail_->frameWidth() + 2 * static_cast<int>(std::ceil(doc->documentMargin())) + 2;
  if (detail_->height() != height) detail_->setFixedHeight(height);  // a resize only when it changes
}

void TasksPage::refresh() {
  tasks_ = app_.ledger().recent();
  QString chosen;
  if (QTreeWidgetItem* item = tree_->currentItem(); item && item->isSelected())
    chosen = item->data(0, Qt::UserRole).toString();
  const QString shown = status_filter_ ? status_filter_->currentData().toString() : QString();
  // Rebuilt whole, without a selection event per row; the selection comes back by task ID.
  {
    const QSignalBlocker quiet(tree_);
    tree_->clear();
    std::vector<ListingFacts> facts;
    facts.reserve(tasks_.size());
    for (const JobListing& task : tasks_) facts.push_back(facts_of(task.data));
    const std::vector<std::size_t> order = list_order(tasks_, facts);
    QList<QTreeWidgetItem*> rows;
    rows.reserve(static_cast<qsizetype>(tasks_.size()));
    for (const std::size_t i : order) {
      const JobListing& task = tasks_[i];
      auto* row = new QTreeWidgetItem(
          {mode_words(task.mode), status_words(task.status), q(facts[i].title),
           ui::text_of(path_from_text(facts[i].photo).filename()),
           QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(task.created * 1000)).toString("yyyy-MM-dd HH:mm")});
      row->setData(0, Qt::UserRole, q(task.id));
      row->setData(3, PhotoIcons::PHOTO_ROLE, q(facts[i].photo));
      row->setToolTip(3, q(facts[i].photo));
      rows.append(row);
    }
    tree_->addTopLevelItems(rows);
    // Hiding takes effect only on rows that are in the list.
    if (!shown.isEmpty())
      for (qsizetype r = 0; r < rows.size(); ++r)
        rows[r]->setHidden(shown != q(to_text(tasks_[order[static_cast<std::size_t>(r)]].status)));
  }
  photo_icons_->show_visible();
  place_split();  // the rows' own height is known now
  if (chosen.isEmpty()) return;
  for (int i = 0; i < tree_->topLevelItemCount(); ++i)
    if (QTreeWidgetItem* row = tree_->topLevelItem(i);
        row->data(0, Qt::UserRole).toString() == chosen && !row->isHidden()) {
      tree_->setCurrentItem(row);  // a new selection, as a click makes it: show_job follows
      return;
    }
  // The chosen task is no longer listed (filtered out, or gone): nothing stays shown of it, and
  // no button acts on it unseen.
  show_job();
}

void TasksPage::show_task(const std::string& id) {
  for (int i = 0; i < tree_->topLevelItemCount(); ++i)
    if (QTreeWidgetItem* row = tree_->topLevelItem(i); row->data(0, Qt::UserRole).toString() == q(id)) {
      tree_->setCurrentItem(row);
      tree_->scrollToItem(row);
      return;
    }
}

std::optional<std::string> TasksPage::selected_id() const {
  const QList<QTreeWidgetItem*> rows = tree_->selectedItems();
  if (rows.isEmpty()) return std::nullopt;
  return rows.first()->data(0, Qt::UserRole).toString().toStdString();
}

std::optional<Job> TasksPage::selected() const {
  const std::optional<std::string> id = selected_id();
  if (!id) return std::nullopt;
  return app_.ledger().get(*id);
}

void TasksPage::show_job() {
  const std::optional<Job> job = selected();
  detail_->setPlainText(job ? detail_text(*job) : QString());
  fit_detail();
  pack_view_->show_pack(job ? path_from_text(job->output) : std::filesystem::path());
}

}  // namespace pictora
