/*
 * Builds the page where a batch is put together, and reads its state back as a request to run or a
 * form to save. The constructor fills the bound values from the brief's texts and the templates,
 * then adds the rows whose widgets bind to them, and last installs the drop filters and change
 * signals, which look up the widgets made by then. Changes to the photo list go through
 * `photos_changed`, which refreshes the summary and the strip and calls `changed_`. A click on
 * Generate takes a fresh `batch()` and hands it to `App`; slow work on photos runs on worker
 * threads and comes back through a watcher.
 */
#include "desktop/generate_page.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDropEvent>
#include <QFutureWatcher>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QMainWindow>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QStandardPaths>
#include <QUrl>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <utility>

#include "core/utils/logger.h"
#include "core/utils/unicode.h"
#include "desktop/app.h"
#include "desktop/live_screen.h"
#include "desktop/photo_strip.h"
#include "desktop/texts.h"
#include "desktop/widgets.h"
#include "engine/validation.h"
#include "image/load.h"
#include "image/templates.h"

namespace pictora {
namespace {

using ui::button;
using ui::q;

// Kept by the two ways in: `choose_files` refuses a larger choice whole, `add_photos` fills the
// batch and counts the rest. `set_photos` takes the list as given, so its caller keeps the limit.
constexpr std::size_t kMaxBatch = 10;
constexpr std::size_t kTextFields = std::size(BRIEF_TEXTS);

// The page's rows, top to bottom.
constexpr int kScreenNotesRow = 2;  // below the introduction and the photos, in sight of the texts
constexpr int kFirstFieldRow = kScreenNotesRow + 1;
// One row per text, so a text added to BRIEF_TEXTS moves everything below it: with six texts they
// take rows 3 to 8, the platforms row 9, the style row 10 and the output row 11.
constexpr int kPlatformsRow = kFirstFieldRow + static_cast<int>(kTextFields);
constexpr int kStyleRow = kPlatformsRow + 1;
constexpr int kOutputRow = kStyleRow + 1;  // the folder, its button, the two confirmations, the note

// A widget alone in its row across both columns, with space above and below; buttons and
// boxes keep their own width, texts take the row's.
void span(QGridLayout* grid, QWidget* w, int row, int top, int bottom) {
  grid->addWidget(ui::padded(w, top, bottom, !qobject_cast<QLabel*>(w)), row, 0, 1, 2);
}

// The caption of text field `i`: its words and, but for the SKU, its limit.
QString field_caption(std::size_t i) {
  const texts::FieldWords words = texts::field_words(BRIEF_TEXTS[i].key);
  std::string caption = std::string(words.en) + " / " + words.zh;
  // The SKU is known here by its position, so it has to stay first in BRIEF_TEXTS; `add_fields`
  // tells it by its key instead. A limit of 80 ends the caption with " (80)".
  if (i > 0) caption += " (" + std::to_string(BRIEF_TEXTS[i].limit) + ")";
  return q(caption);
}

// A scene style as the seller reads it: its name in both languages and what the scene looks
// like; a style the table does not know shows its key.
struct StyleWords {
  std::string name;
  // Empty for a style the table does not know: its tooltip and the text beside the list are then
  // blank.
  std::string description;
};
StyleWords style_words(const std::string& key) {
  // Each entry is a key, then the pair of name and description. A style added to the templates
  // works without an entry here, but is listed under its bare key.
  static const std::pair<const char*, std::pair<const char*, const char*>> words[] = {
      {"studio", {"studio / 影棚", "Light-grey seamless studio backdrop, soft light / 浅灰无缝影棚背景，柔和光线"}},
      {"lifestyle", {"lifestyle / 生活场景", "Bright modern home, window light / 明亮的现代居家环境，窗边自然光"}},
      {"outdoor",
       {"outdoor / 户外", "Sunlit stone or wood outdoors, soft greenery / 阳光下的户外石面或木面，柔和绿植虚化"}},
      {"minimal", {"minimal / 极简", "Pastel backdrop on a clean plinth / 浅色背景与简洁展台"}},
      {"luxury",
       {"luxury / 高端", "Dark backdrop, polished marble, dramatic light / 深色背景，抛光大理石，戏剧性光线"}},
  };
  for (const auto& [k, w] : words)
    if (key == k) return {w.first, w.second};
  return {key, ""};
}

// A live count of the characters typed beside an entry or box, as the limit counts them (code
// points), marked when over the limit.
void add_counter(QWidget* field, std::size_t limit) {
  // The cast is unchecked: the field must already sit in a parent of its own whose layout is a box
  // layout.
  auto* holder = static_cast<QBoxLayout*>(field->parentWidget()->layout());
  // Takes its name from the field's, as in "count_sku", so the field has to be named before this
  // is called.
  auto* count = ui::label(QString(), field->parentWidget(), 0, ("count_" + field->objectName()).toUtf8().constData());
  // Room for three digits on each side from the start, so going from 9/80 to 10/80 does not narrow
  // the entry while the seller types.
  count->setMinimumWidth(count->fontMetrics().horizontalAdvance("000/000") + 8);
  count->setAlignment(Qt::AlignRight | Qt::AlignTop);
  count->setContentsMargins(0, 4, 0, 0);
  auto* line = new QHBoxLayout();
  // Out of the holder before it joins the new line: a widget belongs to one layout at a time.
  holder->removeWidget(field);
  line->addWidget(field, 1);
  line->addWidget(count, 0, Qt::AlignTop);
  holder->addLayout(line);
  const auto update = [field, count, limit] {
    // QString counts UTF-16 units, so an emoji outside the basic plane would count as 2; as UCS-4
    // it counts as 1.
    const auto n = static_cast<std::size_t>(ui::field_text(field).toUcs4().size());
    count->setText(QString("%1/%2").arg(n).arg(limit));
    // The limit itself is still allowed: 80/80 stays grey, 81/80 turns red and bold.
    count->setStyleSheet(n > limit ? "color: #b3261e; font-weight: bold;" : "color: palette(mid);");
  };
  ui::on_text_changed(field, count, update);
  // Once by hand, as no change has been signalled yet and the label would stay empty until the
  // first edit.
  update();
}

// The texts with more to say than a line holds: a box of a few lines each.
bool multi_line(std::string_view key) { return key == "features" || key == "scene"; }

// Photos dropped anywhere on the Generate tab join the batch. Entries would take a dropped file
// as its path's text, so their drops of files are taken here first.
class PhotoDrop : public QObject {
 public:
  // The parent owns the filter, and one filter can be installed on many widgets, since it keeps
  // nothing about the widget it watches.
  PhotoDrop(QObject* parent, std::function<void(std::vector<std::filesystem::path>)> add)
      : QObject(parent), add_(std::move(add)) {}

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    const auto type = event->type();
    if (type != QEvent::DragEnter && type != QEvent::DragMove && type != QEvent::Drop)
      return QObject::eventFilter(watched, event);
    // Valid for all three types let through above: the drag-enter and drag-move events derive from
    // QDropEvent.
    auto* drop = static_cast<QDropEvent*>(event);
    std::vector<std::filesystem::path> paths;
    // Links that are not local files are skipped; a drag that mixes both is taken for its files
    // alone.
    for (const QUrl& url : drop->mimeData()->urls())
      if (url.isLocalFile()) paths.push_back(ui::path_of(url.toLocalFile()));
    if (paths.empty()) return QObject::eventFilter(watched, event);  // text for an entry
    // Needed while the drag enters and moves as well: Qt delivers no drop to a widget that has not
    // accepted the drag.
    drop->acceptProposedAction();
    // Entering and moving only accept the drag; the paths are handed on once, when the button is
    // let go.
    if (type == QEvent::Drop) add_(std::move(paths));
    // Ends the event here, so an entry underneath does not insert the path as text.
    return true;
  }

 private:
  std::function<void(std::vector<std::filesystem::path>)> add_;
};

}  // namespace

GeneratePage::GeneratePage(QWidget* parent, App& app) : TabPage(parent, "workbench"), app_(app) {
  // Entry i here belongs to BRIEF_TEXTS[i]; `add_fields` and `batch` pair the two by index, so the
  // order must stay the same.
  for (const BriefText& field : BRIEF_TEXTS) fields_.emplace_back(field.key, BoundText());
  const Json templates = config();  // held: iterating a member of a temporary would dangle
  // A platform starts ticked, and stays so until the seller or a restored form says otherwise.
  for (const auto& [key, platform] : templates.at("platforms").items()) platforms_.emplace_back(key, BoundBool(true));

  // `this->` is needed: a plain `grid()` would name the variable being declared.
  QGridLayout* grid = this->grid();
  span(grid,
       ui::label(q("Each photo is a separate product task. All selected photos use the SAME facts below: choose photos "
                   "of one product only.\n"
                   "每张图片单独生成一套；本批图片共用下方事实，仅选择同款商品的图片。"),
                 content(), 900),
       0, 0, 8);
  add_photo_row(grid);
  add_fields();
  add_platforms(grid, templates);
  add_style(grid, templates);
  add_output_and_confirmations(grid);
  add_actions(grid);
  // These two come after the rows because they search the page for its entries, boxes and lists; a
  // widget added later would neither pass on dropped files nor report its changes.
  accept_drops();
  watch_form();
}

void GeneratePage::add_photo_row(QGridLayout* grid) {
  auto* photos = new QWidget(content());
  auto* photo_rows = new QVBoxLayout(photos);
  photo_rows->setContentsMargins(0, 0, 0, 6);
  photo_rows->setSpacing(0);
  auto* choose_row = new QHBoxLayout();
  choose_row->setSpacing(18);
  QPushButton* choose = button(ui::keyed(q(texts::CHOOSE_IMAGES), QLatin1Char('C')), photos, "choose_files");
  QObject::connect(choose, &QPushButton::clicked, [this] { choose_files(); });
  choose_row->addWidget(choose);
  auto* summary = new QVBoxLayout();
  summary->setSpacing(2);
  file_label_ = ui::label(q(texts::NO_IMAGES), photos, 650, "file_label");
  summary->addWidget(file_label_);
  QLabel* drop_hint = ui::label(q("or drop photos or a folder onto this page / 或将图片、文件夹拖到本页"), photos);
  drop_hint->setEnabled(false);
  summary->addWidget(drop_hint);
  choose_row->addLayout(summary, 1);
  photo_rows->addLayout(choose_row);
  // The strip reports a photo by its index in the list it was last shown; both handlers check that
  // index against `files_` before using it.
  photo_strip_ = new PhotoStrip(
      photos, [this](std::size_t i) { remove_photo(i); }, [this](std::size_t i) { reduce_photo(i); });
  photo_rows->addWidget(photo_strip_);
  // A photo's check may have made the inference session; a seller typing facts needs none of it.
  photo_strip_->on_idle([this] {
    // Left alone while a batch runs. Otherwise it goes to a worker so the window does not wait,
    // and the future is dropped because nothing needs its end.
    if (!app_.busy()) (void)QtConcurrent::run(release_idle_memory);
  });
  grid->addWidget(photos, 1, 0, 1, 2);
}

void GeneratePage::add_fields() {
  std::vector<std::pair<std::string, QWidget*>> screened;
  for (std::size_t i = 0; i < kTextFields; ++i) {
    // A reference, so the widget made below is tied to the stored value that `batch` and `form`
    // read, not to a copy.
    auto& [key, value] = fields_[i];
    const int row = kFirstFieldRow + static_cast<int>(i);
    QWidget* field = multi_line(key) ? static_cast<QWidget*>(ui::text_box(content(), field_caption(i), value, row, 3))
                                     : ui::entry(content(), field_caption(i), value, row);
    // Named before `add_counter`, which builds the counter's own name from it.
    field->setObjectName(key.c_str());
    add_counter(field, BRIEF_TEXTS[i].limit);
    // The SKU gets a counter but is not screened, so it has no note in the panel.
    if (key != "sku") screened.emplace_back(key, field);
  }
  add_screen_notes(std::move(screened));
}

// What the screen finds as the seller types shows in a panel of its own above the texts, of a
// height that never changes: notes opening under the entries moved the fields below them, and
// a click or the typing aimed at one landed on another.
void GeneratePage::add_screen_notes(std::vector<std::pair<std::string, QWidget*>> screened) {
  auto* panel = new QScrollArea(content());
  panel->setObjectName("screen_notes");
  panel->setFrameShape(QFrame::NoFrame);
  // The inner widget follows the panel's width, so long notes wrap; what exceeds the fixed height
  // is reached by scrolling down.
  panel->setWidgetResizable(true);
  panel->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  auto* inside = new QWidget(panel);
  auto* column = new QVBoxLayout(inside);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(2);
  QLabel* clear = ui::label(q(texts::SCREEN_CLEAR), inside, 0, "screen_clear");
  clear->setWordWrap(true);
  clear->setEnabled(false);
  column->addWidget(clear);
  std::vector<LiveScreen::Field> fields;
  std::vector<QLabel*> notes;
  for (auto& [key, field] : screened) {
    QLabel* note = ui::label(QString(), inside, 0, ("screen_" + key).c_str());
    note->setWordWrap(true);
    note->setStyleSheet("color: #b3261e;");
    note->hide();
    column->addWidget(note);
    // The same label goes two ways: to the live screen with its field, and into `notes`, from
    // which the "clear" line is switched.
    notes.push_back(note);
    fields.push_back({key, field, note, q(texts::field_words(key).en) + q(" / ") + q(texts::field_words(key).zh)});
  }
  column->addStretch(1);
  panel->setWidget(inside);
  panel->setFixedHeight(3 * ui::line_height(content()) + 2 * column->spacing());
  ui::grid_of(content())->addWidget(ui::padded(panel, 2, 4), kScreenNotesRow, 1);
  live_screen_ = new LiveScreen(content(), std::move(fields));
  live_screen_->setObjectName("live_screen");
  live_screen_->on_shown([clear, notes = std::move(notes)] {
    // `isHidden` tells whether the note itself was hidden. `isVisible` would be false for every
    // note while another tab is in front, and the "clear" line would then show beside real
    // findings.
    clear->setVisible(std::all_of(notes.begin(), notes.end(), [](const QLabel* note) { return note->isHidden(); }));
  });
}

namespace {

void side_label(QGridLayout* grid, QWidget* page, const char* text, int row) {
  QLabel* l = ui::label(q(text), page);
  l->setContentsMargins(0, 8, 15, 8);
  grid->addWidget(l, row, 0, Qt::AlignLeft | Qt::AlignVCenter);
}

}  // namespace

void GeneratePage::add_platforms(QGridLayout* grid, const Json& templates) {
  side_label(grid, content(), "Platforms / 平台", kPlatformsRow);
  auto* boxes = new QWidget(content());
  auto* box_line = new QHBoxLayout(boxes);
  box_line->setContentsMargins(0, 0, 0, 0);
  for (auto& [key, ticked] : platforms_) {
    // The keys in `platforms_` were read from these same templates, so the lookups by key find
    // their entry.
    auto* box = new QCheckBox(q(templates.at("platforms").at(key).at("label").get<std::string>()), boxes);
    box->setObjectName(("platform_" + key).c_str());
    ticked.bind(box);
    box_line->addWidget(box);
  }
  box_line->addStretch(1);
  grid->addWidget(boxes, kPlatformsRow, 1);
}

void GeneratePage::add_style(QGridLayout* grid, const Json& templates) {
  side_label(grid, content(), "Scene style / 场景风格", kStyleRow);
  auto* style_row = new QWidget(content());
  auto* style_line = new QHBoxLayout(style_row);
  style_line->setContentsMargins(0, 0, 0, 0);
  auto* styles = new QComboBox(style_row);
  styles->setObjectName("style");
  for (const auto& [key, description] : templates.at("styles").items()) {
    const StyleWords words = style_words(key);
    // The words are for the seller; the key travels as the item's data, so the wording can change
    // without touching saved forms.
    styles->addItem(q(words.name), q(key));
    // The tooltip role also serves as the store from which `describe` reads. The index is that of
    // the item just added.
    styles->setItemData(styles->count() - 1, q(words.description), Qt::ToolTipRole);
  }
  style_.bind(styles);
  QLabel* about = ui::label(QString(), style_row, 0, "style_description");
  about->setWordWrap(true);
  const auto describe = [styles, about] { about->setText(styles->currentData(Qt::ToolTipRole).toString()); };
  QObject::connect(styles, &QComboBox::currentIndexChanged, about, describe);
  // The list chose its first item before the signal was connected, so the description is filled
  // once by hand.
  describe();
  style_line->addWidget(styles);
  style_line->addWidget(about, 1);
  grid->addWidget(style_row, kStyleRow, 1);
}

void GeneratePage::add_output_and_confirmations(QGridLayout* grid) {
  ui::entry(content(), q("Output folder / 输出目录"), output_, kOutputRow)->setObjectName("output");
  QPushButton* browse = button(ui::keyed(q(texts::BROWSE_OUTPUT), QLatin1Char('O')), content(), "choose_output");
  QObject::connect(browse, &QPushButton::clicked, [this] { choose_output(); });
  grid->addWidget(browse, kOutputRow + 1, 1, Qt::AlignLeft);

  auto* facts_box = new QCheckBox(q("Facts are accurate; no invented claims / 确认商品信息真实，无虚构声明"), content());
  facts_box->setObjectName("facts");
  facts_.bind(facts_box);
  span(grid, facts_box, kOutputRow + 2, 12, 4);
  auto* rights_box = new QCheckBox(q("I have the right to use these images / 确认拥有图片使用权"), content());
  rights_box->setObjectName("rights");
  rights_.bind(rights_box);
  span(grid, rights_box, kOutputRow + 3, 4, 4);
}

// Generate stays in sight below the page, at every window size.
void GeneratePage::add_actions(QGridLayout* grid) {
  QHBoxLayout* line = actions();
  QPushButton* generate = button(ui::keyed(q("Generate selected image sets / 开始生成"), QLatin1Char('G')), line->parentWidget(), "generate");
  // The request is built at the click, so it holds the form as it stands at that moment.
  QObject::connect(generate, &QPushButton::clicked, [this] { app_.start_batch(batch()); });
  line->addWidget(generate);
  // Empty until `show_paying` is first called.
  paying_ = ui::label(QString(), line->parentWidget(), 0, "paying");
  paying_->setWordWrap(true);
  paying_->setContentsMargins(12, 0, 0, 0);
  line->addWidget(paying_, 1);
  // Only the seller's own key cuts out here; the note follows the payment mode.
  byok_note_ = ui::label(q("BYOK: first opaque-photo cutout downloads a small segmentation model. Transparent PNG skips "
                           "it. Check edges, labels and sizes on every picture.\n"
                           "自有 API：首次处理非透明图需下载抠图模型；透明 PNG 可直接排版。请逐张核对边缘、标签、尺寸。"),
                         content(), 900, "byok_note");
  span(grid, byok_note_, kOutputRow + 4, 0, 0);
  // The row after the last one used takes the spare height, which keeps the rows above together at
  // the top of a tall window.
  grid->setRowStretch(kOutputRow + 5, 1);
}

void GeneratePage::accept_drops() {
  auto* drops = new PhotoDrop(content(), [this](std::vector<std::filesystem::path> paths) { add_photos(paths); });
  // Found by name, so the action row must exist under this name before the drops are set up. It is
  // a drop target beside the content.
  QWidget* action_row = findChild<QWidget*>("workbench_actions");
  for (QWidget* target : {content(), action_row}) {
    target->setAcceptDrops(true);
    target->installEventFilter(drops);
  }
  // Line edits accept drops themselves and would get the event before the page does, so each needs
  // the filter directly.
  for (QLineEdit* edit : content()->findChildren<QLineEdit*>()) edit->installEventFilter(drops);
  // A plain text edit is a scroll area and receives its drags on the viewport; a filter on the box
  // itself would miss them.
  for (QPlainTextEdit* box : content()->findChildren<QPlainTextEdit*>()) box->viewport()->installEventFilter(drops);
}

void GeneratePage::watch_form() {
  // Looks at `changed_` when a signal comes, not when it is connected, so `on_change` may be
  // called after the page is built. It calls straight away, once per signal; nothing is gathered
  // or delayed here.
  const auto changed = [this] {
    if (changed_) changed_();
  };
  for (auto* edit : content()->findChildren<QLineEdit*>()) QObject::connect(edit, &QLineEdit::textChanged, changed);
  for (auto* box : content()->findChildren<QPlainTextEdit*>())
    QObject::connect(box, &QPlainTextEdit::textChanged, changed);
  // This finds push buttons too, but they are not checkable and so never emit `toggled`; in effect
  // it watches the check boxes.
  for (auto* box : content()->findChildren<QAbstractButton*>())
    QObject::connect(box, &QAbstractButton::toggled, changed);
  for (auto* combo : content()->findChildren<QComboBox*>())
    QObject::connect(combo, &QComboBox::currentIndexChanged, changed);
}

// Only gathers, without judging: an empty title, no ticked platform or a missing confirmation is
// passed on as it is.
BatchRequest GeneratePage::batch() const {
  BatchRequest request;
  request.output = output_.get();
  request.files = files_;
  Brief& brief = request.brief;
  // Each table entry points to the member of Brief it fills. The text is stripped here, so "  Mug
  // " is sent as "Mug" while the entry keeps what was typed.
  for (std::size_t i = 0; i < kTextFields; ++i) brief.*BRIEF_TEXTS[i].member = uni::strip(fields_[i].second.get());
  for (const auto& [key, value] : platforms_)
    if (value.get()) brief.platforms.push_back(key);
  brief.style = style_.get();
  brief.facts_confirmed = facts_.get();
  brief.rights_confirmed = rights_.get();
  return request;
}

const PhotoFacts* GeneratePage::facts(const std::filesystem::path& photo) const { return photo_strip_->facts(photo); }

void GeneratePage::choose_files() {
  // Before any photo was chosen, the seller's pictures folder rather than wherever the program
  // was started from.
  const QString start = photo_folder_.get().empty()
                            ? QStandardPaths::writableLocation(QStandardPaths::PicturesLocation)
                            : q(photo_folder_.get());
  const QStringList chosen = app_.dialogs().open_files(app_.window(), q(texts::CHOOSE_IMAGES), start,
                                                       q("Product images (*.png *.jpg *.jpeg *.webp *.heic *.heif)"));
  // Cancelled: the batch and the remembered folder stay.
  if (chosen.isEmpty()) return;
  // Checked before anything is changed: choosing eleven photos leaves the earlier batch in place
  // instead of taking the first ten.
  if (static_cast<std::size_t>(chosen.size()) > kMaxBatch) {
    app_.dialogs().error(app_.window(), q(texts::BATCH_TITLE), q(texts::AT_MOST_TEN));
    return;
  }
  std::vector<std::filesystem::path> photos;
  for (const QString& path : chosen) photos.push_back(ui::path_of(path));
  // Set before `set_photos`, which ends in `changed_`, so whoever is told of the change already
  // reads the new folder.
  photo_folder_.set(path_text(photos.front().parent_path()));
  set_photos(std::move(photos));
}

void GeneratePage::set_photos(std::vector<std::filesystem::path> photos) {
  files_ = std::move(photos);
  photos_changed();
}

void GeneratePage::add_photos(const std::vector<std::filesystem::path>& dropped) {
  if (dropped.empty()) return;
  std::error_code ec;
  // A dropped folder is remembered itself, a dropped file by the folder it lies in: "mugs" and
  // "mugs/a.png" both give "mugs". With `ec` a path that cannot be examined does not throw and is
  // treated as a file.
  photo_folder_.set(std::filesystem::is_directory(dropped.front(), ec) ? path_text(dropped.front())
                                                                       : path_text(dropped.front().parent_path()));
  std::size_t left_out = 0;
  for (const std::filesystem::path& photo : dropped_photos(dropped)) {
    // Compared by path, not by content. Tested before the limit, so a photo already in a full
    // batch is not reported as left out; one that appears twice in the same drop is caught too.
    if (std::find(files_.begin(), files_.end(), photo) != files_.end()) continue;
    if (files_.size() < kMaxBatch)
      files_.push_back(photo);
    else
      ++left_out;
  }
  // Before the warning, so the page shows the batch as it now is. With 8 photos and 4 new ones
  // dropped, two join and the warning speaks of 2.
  photos_changed();
  if (left_out) app_.dialogs().warning(app_.window(), q(texts::BATCH_TITLE), q(texts::too_many_dropped(left_out)));
}

void GeneratePage::remove_photo(std::size_t index) {
  if (index >= files_.size()) return;
  files_.erase(files_.begin() + static_cast<std::ptrdiff_t>(index));
  photos_changed();
}

void GeneratePage::reduce_photo(std::size_t index) {
  if (index >= files_.size()) return;
  // The path is kept, not the index: photos may be added or removed while the copy is made, and
  // the index could then mean another one.
  const std::filesystem::path original = files_[index];
  auto* watcher = new QFutureWatcher<std::filesystem::path>(this);
  // Connected before the future is set, so a quick finish is not missed. With the page as context,
  // the handler is not called once the page is gone.
  QObject::connect(watcher, &QFutureWatcher<std::filesystem::path>::finished, this, [this, watcher, original] {
    // Deleted later, not now, because this runs inside the watcher's own signal.
    watcher->deleteLater();
    const std::filesystem::path copy = watcher->result();
    const auto at = std::find(files_.begin(), files_.end(), original);
    // An empty path is the worker's sign of failure. The batch keeps the original, and the strip
    // is given the list again.
    if (copy.empty()) {
      app_.dialogs().error(app_.window(), q(texts::PHOTOS_TITLE), q(texts::no_copy_of(path_text(original.filename()))));
      photos_changed();
      return;
    }
    if (at == files_.end()) return;  // removed meanwhile
    // The copy is already in the batch, so the original's place is removed rather than filled with
    // a second entry of the same file.
    if (std::find(files_.begin(), files_.end(), copy) != files_.end())
      files_.erase(at);
    else
      *at = copy;
    photos_changed();
  });
  // Decoding a 48-megapixel photo or a HEIC takes a moment: never on the window thread.
  watcher->setFuture(QtConcurrent::run([original, folder = app_.home() / "reduced"]() -> std::filesystem::path {
    // Caught in the worker: an exception that left it would be thrown again by `result()` in the
    // handler on the window thread. The worker uses only its own copies of the two paths, nothing
    // of the page.
    try {
      return make_reduced_copy(original, folder, MAX_SOURCE_BYTES);
    } catch (const std::exception& e) {
      setup_logger().warning(std::string("no reduced copy: ") + e.what());
      return {};
    }
  }));
}

// To be called after every edit of `files_`: the strip answers with indexes, which fit only the
// list it was last given.
void GeneratePage::photos_changed() {
  QStringList names;
  for (const std::filesystem::path& photo : files_) names << ui::text_of(photo.filename());
  file_label_->setText(files_.empty() ? q(texts::NO_IMAGES)
                                      : QString::number(files_.size()) + q(" image(s) / 张: ") + names.join(", "));
  photo_strip_->show_photos(files_);
  if (changed_) changed_();  // the folder the chooser opens next time
}

void GeneratePage::choose_output() {
  const QString folder =
      app_.dialogs().choose_folder(app_.window(), q(texts::BROWSE_OUTPUT), q(output_.get()));
  // An empty answer means the seller cancelled; the folder stays as it was.
  if (!folder.isEmpty()) output_.set(folder.toStdString());
}

// Texts are kept as typed, unlike in `batch`. The two confirmations are left out, so restoring a
// form never ticks or clears them.
Json GeneratePage::form() const {
  Json form = Json::object();
  for (const auto& [key, value] : fields_) form[key] = value.get();
  Json ticked = Json::array();
  for (const auto& [key, value] : platforms_)
    if (value.get()) ticked.push_back(key);
  form["platforms"] = std::move(ticked);
  form["style"] = style_.get();
  return form;
}

void GeneratePage::restore_form(const Json& form) {
  if (!form.is_object()) return;
  // A text that is missing or not a string leaves its entry alone, so a partial or older form
  // restores what it can.
  for (auto& [key, value] : fields_)
    if (form.contains(key) && form.at(key).is_string()) value.set(form.at(key).get<std::string>());
  // A list decides every platform: one not named in it is unticked, an empty list unticks all, and
  // names the templates do not have are ignored. Without a list the ticks stay.
  if (form.contains("platforms") && form.at("platforms").is_array())
    for (auto& [key, value] : platforms_)
      value.set(std::find(form.at("platforms").begin(), form.at("platforms").end(), Json(key)) !=
                form.at("platforms").end());
  // A style the templates no longer have leaves the choice as it is.
  if (form.contains("style") && form.at("style").is_string()) style_.set(form.at("style").get<std::string>());
}

// Has to be called once at the start and at every change of mode: the page does not follow the
// mode itself, and until the first call the BYOK note shows beside an empty payment line.
void GeneratePage::show_paying(Mode mode) {
  byok_note_->setVisible(mode == Mode::Byok);
  paying_->setText(mode == Mode::Cloud ? q("Paying with: image credits of your order / 付费方式：订单的商品图额度")
                                   : q("Paying with: your Gemini key, billed by your provider / "
                                       "付费方式：您的 Gemini 密钥，由供应商计费"));
}

}  // namespace pictora
