// The Generate tab: one batch of photos of one product, its facts typed once, checked on the
// window thread, confirmed at its maximum cost, then run task after task on the worker.
#include <QCheckBox>
#include <QComboBox>
#include <QDropEvent>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QMainWindow>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QTabWidget>
#include <QUrl>
#include <QtConcurrent/QtConcurrentMap>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <functional>
#include <utility>

#include "core/utils/logger.h"
#include "core/utils/unicode.h"
#include "core/utils/user_error.h"
#include "desktop/app.h"
#include "desktop/live_screen.h"
#include "desktop/photo_strip.h"
#include "desktop/widgets.h"
#include "engine/errors.h"
#include "engine/validation.h"
#include "image/load.h"
#include "image/render.h"
#include "image/templates.h"

namespace pictora {
namespace {

using ui::button;
using ui::q;

constexpr std::size_t kMaxBatch = 10;

// A widget alone in its row across both columns, with space above and below; buttons and
// boxes keep their own width, texts take the row's.
void span(QGridLayout* grid, QWidget* w, int row, int top, int bottom) {
  grid->addWidget(ui::padded(w, top, bottom, !qobject_cast<QLabel*>(w)), row, 0, 1, 2);
}

// A live count of the characters typed beside an entry, as the limit counts them (code
// points), marked when over the limit.
// A scene style as the seller reads it: its name in both languages and what the scene looks
// like; a style the table does not know shows its key.
struct StyleWords {
  std::string name;
  std::string description;
};
StyleWords style_words(const std::string& key) {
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

// The label under an entry where the screen says what it found there; hidden while clear.
QLabel* add_screen_note(QLineEdit* edit) {
  auto* holder = static_cast<QBoxLayout*>(edit->parentWidget()->layout());
  QLabel* note = ui::label(QString(), edit->parentWidget(), 0, ("screen_" + edit->objectName()).toUtf8().constData());
  note->setWordWrap(true);
  note->setStyleSheet("color: #b3261e;");
  note->hide();
  holder->addWidget(note);
  return note;
}

void add_counter(QLineEdit* edit, std::size_t limit) {
  auto* holder = static_cast<QBoxLayout*>(edit->parentWidget()->layout());
  auto* count = ui::label(QString(), edit->parentWidget(), 0, ("count_" + edit->objectName()).toUtf8().constData());
  count->setMinimumWidth(count->fontMetrics().horizontalAdvance("000/000") + 8);
  count->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  auto* line = new QHBoxLayout();
  holder->removeWidget(edit);
  line->addWidget(edit, 1);
  line->addWidget(count);
  holder->addLayout(line);
  const auto update = [edit, count, limit] {
    const auto n = static_cast<std::size_t>(edit->text().toUcs4().size());
    count->setText(QString("%1/%2").arg(n).arg(limit));
    count->setStyleSheet(n > limit ? "color: #b3261e; font-weight: bold;" : "color: palette(mid);");
  };
  QObject::connect(edit, &QLineEdit::textChanged, count, update);
  update();
}

// Photos dropped anywhere on the Generate tab join the batch. Entries would take a dropped file
// as its path's text, so their drops of files are taken here first.
class PhotoDrop : public QObject {
 public:
  PhotoDrop(QObject* parent, std::function<void(std::vector<std::filesystem::path>)> add)
      : QObject(parent), add_(std::move(add)) {}

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    const auto type = event->type();
    if (type != QEvent::DragEnter && type != QEvent::DragMove && type != QEvent::Drop)
      return QObject::eventFilter(watched, event);
    auto* drop = static_cast<QDropEvent*>(event);
    std::vector<std::filesystem::path> paths;
    for (const QUrl& url : drop->mimeData()->urls())
      if (url.isLocalFile()) paths.emplace_back(url.toLocalFile().toStdString());
    if (paths.empty()) return QObject::eventFilter(watched, event);  // text for an entry
    drop->acceptProposedAction();
    if (type == QEvent::Drop) add_(std::move(paths));
    return true;
  }

 private:
  std::function<void(std::vector<std::filesystem::path>)> add_;
};

}  // namespace

void App::build_workbench() {
  QWidget* page = workbench;
  QGridLayout* grid = ui::grid_of(page);
  span(grid,
       ui::label(q("Each photo is a separate product task. All selected photos use the SAME facts below: choose photos "
                   "of one product only.\n"
                   "每张图片单独生成一套；本批图片共用下方事实，仅选择同款商品的图片。"),
                 page, 900),
       0, 0, 8);

  auto* photos = new QWidget(page);
  auto* photo_rows = new QVBoxLayout(photos);
  photo_rows->setContentsMargins(0, 0, 0, 6);
  photo_rows->setSpacing(0);
  auto* choose_row = new QHBoxLayout();
  choose_row->setSpacing(18);
  QPushButton* choose = button(q("Choose 1–10 images / 选择图片"), photos, "choose_files");
  QObject::connect(choose, &QPushButton::clicked, [this] { choose_files(); });
  choose_row->addWidget(choose);
  auto* summary = new QVBoxLayout();
  summary->setSpacing(2);
  file_label = ui::label(q("No images / 尚未选择"), photos, 650, "file_label");
  summary->addWidget(file_label);
  QLabel* drop_hint = ui::label(q("or drop photos or a folder onto this page / 或将图片、文件夹拖到本页"), photos);
  drop_hint->setEnabled(false);
  summary->addWidget(drop_hint);
  choose_row->addLayout(summary, 1);
  photo_rows->addLayout(choose_row);
  photo_strip = new PhotoStrip(
      photos, [this](std::size_t i) { remove_photo(i); }, [this](std::size_t i) { reduce_photo(i); });
  photo_rows->addWidget(photo_strip);
  // A photo's check may have made the inference session; a seller typing facts needs none of it.
  photo_strip->on_idle([this] {
    if (!busy) (void)QtConcurrent::run(release_idle_memory);
  });
  grid->addWidget(photos, 1, 0, 1, 2);

  const char* captions[] = {"SKU / 商品编号", "Title / 标题 (80)", "Verified features / 已核实卖点 (300)",
                            "Actual dimensions / 实际尺寸 (100)", "Scene preference / 场景偏好 (400)"};
  std::vector<std::pair<std::string, std::pair<QLineEdit*, QLabel*>>> screened;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    QLineEdit* edit = entry(page, q(captions[i]), fields[i].second, 2 + static_cast<int>(i));
    edit->setObjectName(fields[i].first.c_str());
    add_counter(edit, TEXT_LIMITS[i].limit);
    if (fields[i].first != "sku") screened.push_back({fields[i].first, {edit, add_screen_note(edit)}});
  }
  live_screen = new LiveScreen(page, std::move(screened));

  const Json templates = config();
  const auto side_label = [&](const char* text, int row) {
    QLabel* l = ui::label(q(text), page);
    l->setContentsMargins(0, 8, 15, 8);
    grid->addWidget(l, row, 0, Qt::AlignLeft | Qt::AlignVCenter);
  };
  side_label("Platforms / 平台", 7);
  auto* boxes = new QWidget(page);
  auto* box_line = new QHBoxLayout(boxes);
  box_line->setContentsMargins(0, 0, 0, 0);
  for (auto& [key, ticked] : platforms) {
    auto* box = new QCheckBox(q(templates.at("platforms").at(key).at("label").get<std::string>()), boxes);
    box->setObjectName(("platform_" + key).c_str());
    ticked.bind(box);
    box_line->addWidget(box);
  }
  box_line->addStretch(1);
  grid->addWidget(boxes, 7, 1);

  side_label("Scene style / 场景风格", 8);
  auto* style_row = new QWidget(page);
  auto* style_line = new QHBoxLayout(style_row);
  style_line->setContentsMargins(0, 0, 0, 0);
  auto* styles = new QComboBox(style_row);
  styles->setObjectName("style");
  for (const auto& [key, description] : templates.at("styles").items()) {
    const StyleWords words = style_words(key);
    styles->addItem(q(words.name), q(key));
    styles->setItemData(styles->count() - 1, q(words.description), Qt::ToolTipRole);
  }
  style.bind(styles);
  QLabel* about = ui::label(QString(), style_row, 0, "style_description");
  about->setWordWrap(true);
  const auto describe = [styles, about] { about->setText(styles->currentData(Qt::ToolTipRole).toString()); };
  QObject::connect(styles, &QComboBox::currentIndexChanged, about, describe);
  describe();
  style_line->addWidget(styles);
  style_line->addWidget(about, 1);
  grid->addWidget(style_row, 8, 1);

  entry(page, q("Output folder / 输出目录"), output, 9)->setObjectName("output");
  QPushButton* browse = button(q("Browse output / 选择输出目录"), page, "choose_output");
  QObject::connect(browse, &QPushButton::clicked, [this] { choose_output(); });
  grid->addWidget(browse, 10, 1, Qt::AlignLeft);

  auto* facts_box = new QCheckBox(q("Facts are accurate; no invented claims / 确认商品信息真实，无虚构声明"), page);
  facts_box->setObjectName("facts");
  facts.bind(facts_box);
  span(grid, facts_box, 11, 12, 4);
  auto* rights_box = new QCheckBox(q("I have the right to use these images / 确认拥有图片使用权"), page);
  rights_box->setObjectName("rights");
  rights.bind(rights_box);
  span(grid, rights_box, 12, 4, 4);

  // Generate stays in sight below the page, at every window size.
  QHBoxLayout* actions = actions_of(page);
  QPushButton* generate = button(q("Generate selected image sets / 开始生成"), actions->parentWidget(), "generate");
  QObject::connect(generate, &QPushButton::clicked, [this] { start_new(); });
  actions->addWidget(generate);
  paying = ui::label(QString(), actions->parentWidget(), 0, "paying");
  paying->setWordWrap(true);
  paying->setContentsMargins(12, 0, 0, 0);
  actions->addWidget(paying, 1);
  span(grid,
       ui::label(q("BYOK: first opaque-photo cutout downloads a small segmentation model. Transparent PNG skips it. "
                   "Check edges, labels and sizes on every picture.\n"
                   "自有 API：首次处理非透明图需下载抠图模型；透明 PNG 可直接排版。请逐张核对边缘、标签、尺寸。"),
                 page, 900),
       14, 0, 0);
  grid->setRowStretch(15, 1);

  auto* drops = new PhotoDrop(page, [this](std::vector<std::filesystem::path> paths) { add_photos(paths); });
  for (QWidget* target : {page, actions->parentWidget()}) {
    target->setAcceptDrops(true);
    target->installEventFilter(drops);
  }
  for (QLineEdit* edit : page->findChildren<QLineEdit*>()) edit->installEventFilter(drops);

  QObject::connect(&credit_watcher_, &QFutureWatcher<std::optional<long long>>::finished, [this] {
    const std::optional<BatchPlan> plan = std::exchange(pending_, std::nullopt);
    say(READY_TEXT);
    if (plan) confirm_batch(*plan, credit_watcher_.result());
  });
  QObject::connect(&photo_watcher_, &QFutureWatcher<PhotoVerdict>::progressValueChanged,
                   [this](int checked) { counting_photos(checked); });
  // The plan goes on once both checks have ended, exactly once.
  for (QFutureWatcherBase* checks : std::initializer_list<QFutureWatcherBase*>{&photo_watcher_, &brief_watcher_})
    QObject::connect(checks, &QFutureWatcherBase::finished, [this] {
      if (checks_left_ > 0 && --checks_left_ == 0) batch_checked();
    });
}

void App::choose_files() {
  const QStringList chosen = dialogs_.open_files(root, q("Choose 1–10 images / 选择图片"), q(photo_folder.get()),
                                                 q("Product images (*.png *.jpg *.jpeg *.webp)"));
  if (chosen.isEmpty()) return;
  if (static_cast<std::size_t>(chosen.size()) > kMaxBatch) {
    dialogs_.error(root, q("Batch / 批量"), q("Choose at most 10 images / 每批最多 10 张。"));
    return;
  }
  files.clear();
  for (const QString& path : chosen) files.emplace_back(path.toStdString());
  photo_folder.set(files.front().parent_path().string());
  photos_changed();
}

void App::add_photos(const std::vector<std::filesystem::path>& dropped) {
  if (dropped.empty()) return;
  std::error_code ec;
  photo_folder.set(std::filesystem::is_directory(dropped.front(), ec) ? dropped.front().string()
                                                                      : dropped.front().parent_path().string());
  std::size_t left_out = 0;
  for (const std::filesystem::path& photo : dropped_photos(dropped)) {
    if (std::find(files.begin(), files.end(), photo) != files.end()) continue;
    if (files.size() < kMaxBatch)
      files.push_back(photo);
    else
      ++left_out;
  }
  photos_changed();
  if (left_out) {
    const std::string n = std::to_string(left_out);
    dialogs_.warning(root, q("Batch / 批量"),
                     q("At most 10 images per batch: " + n + " not added / 每批最多 10 张：" + n + " 张未添加。"));
  }
}

void App::remove_photo(std::size_t index) {
  if (index >= files.size()) return;
  files.erase(files.begin() + static_cast<std::ptrdiff_t>(index));
  photos_changed();
}

void App::reduce_photo(std::size_t index) {
  if (index >= files.size()) return;
  const std::filesystem::path original = files[index];
  auto* watcher = new QFutureWatcher<std::filesystem::path>(root);
  QObject::connect(watcher, &QFutureWatcher<std::filesystem::path>::finished, root, [this, watcher, original] {
    watcher->deleteLater();
    const std::filesystem::path copy = watcher->result();
    const auto at = std::find(files.begin(), files.end(), original);
    if (copy.empty()) {
      dialogs_.error(root, q("Photos / 图片"),
                     q("No copy could be made of " + original.filename().string() +
                       ": the photo cannot be read / 无法为此图片制作副本：图片无法读取。"));
      photos_changed();
      return;
    }
    if (at == files.end()) return;  // removed meanwhile
    if (std::find(files.begin(), files.end(), copy) != files.end())
      files.erase(at);
    else
      *at = copy;
    photos_changed();
  });
  // Decoding a 48-megapixel photo or a HEIC takes a moment: never on the window thread.
  watcher->setFuture(QtConcurrent::run([original, folder = home / "reduced"]() -> std::filesystem::path {
    try {
      return make_reduced_copy(original, folder, MAX_SOURCE_BYTES);
    } catch (const std::exception& e) {
      setup_logger().warning(std::string("no reduced copy: ") + e.what());
      return {};
    }
  }));
}

void App::photos_changed() {
  QStringList names;
  for (const std::filesystem::path& photo : files) names << q(photo.filename().string());
  file_label->setText(files.empty() ? q("No images / 尚未选择")
                                    : QString::number(files.size()) + q(" image(s) / 张: ") + names.join(", "));
  photo_strip->show_photos(files);
  form_timer_.start(400);  // the folder the chooser opens next time
}

void App::choose_output() {
  const QString folder = dialogs_.choose_folder(root, q("Browse output / 选择输出目录"), q(output.get()));
  if (!folder.isEmpty()) output.set(folder.toStdString());
}

namespace {

struct Label {
  const char* en;
  const char* zh;
};

// What the seller calls each field the checks name.
Label field_label(const std::string& field) {
  static const std::pair<const char*, Label> labels[] = {
      {"order_key", {"Order access key", "访问密钥"}},
      {"gemini_key", {"Gemini API key", "客户密钥"}},
      {"order", {"Order ID", "订单号"}},
      {"sku", {"SKU", "商品编号"}},
      {"title", {"Title", "标题"}},
      {"features", {"Verified features", "已核实卖点"}},
      {"dimensions", {"Actual dimensions", "实际尺寸"}},
      {"scene", {"Scene preference", "场景偏好"}},
      {"platforms", {"Platforms", "平台"}},
      {"style", {"Scene style", "场景风格"}},
      {"facts_confirmed", {"Facts are accurate", "确认商品信息真实"}},
      {"rights_confirmed", {"Right to use the images", "确认拥有图片使用权"}},
  };
  for (const auto& [key, label] : labels)
    if (field == key) return label;
  return {"Facts", "商品信息"};
}

// One line of the problem list: "Title: 81 characters, limit 80 / 标题：81 个字符，上限 80".
struct FormProblem {
  std::string field;  // the object name of the widget to focus
  std::string en, zh;
  std::string line() const {
    const Label l = field_label(field);
    return std::string(l.en) + ": " + en + " / " + l.zh + "：" + zh;
  }
};

FormProblem described(const BriefProblem& p) {
  using Kind = BriefProblem::Kind;
  const std::string limit = std::to_string(p.limit);
  switch (p.kind) {
    case Kind::Unconfirmed: return {p.field, "not ticked", "未勾选"};
    case Kind::NoPlatform: return {p.field, "tick at least one", "请至少勾选一个"};
    case Kind::NoStyle: return {p.field, "choose one", "请选择一项"};
    case Kind::NotText: return {p.field, "not text", "不是文本"};
    case Kind::ControlCharacter:
      return {p.field, "contains a control character; limit " + limit + " characters",
              "含无效控制字符；上限 " + limit + " 个字符"};
    case Kind::TooLong:
      return {p.field, std::to_string(p.count) + " characters, limit " + limit,
              std::to_string(p.count) + " 个字符，上限 " + limit};
    case Kind::NoTitle: return {p.field, "required", "必填"};
  }
  return {p.field, p.text, p.text};
}

// The box of a brief the screen refused: every blocked word with its field, rule, reason and
// fix, then the warnings that do not block.
std::string screening_text(const BlockedBrief& blocked) {
  const auto section = [](const std::vector<FieldFinding>& findings) {
    std::string out;
    for (const FieldFinding& f : findings) {
      const Label l = field_label(f.field);
      out +=
          "\n• " + std::string(l.en) + " / " + l.zh + ": \"" + f.finding.matched + "\" (" + f.finding.rule_name + ")";
      if (!f.finding.reason.empty()) out += "\n   Why / 原因: " + f.finding.reason;
      if (!f.finding.fix.empty()) out += "\n   Fix / 修改: " + f.finding.fix;
    }
    return out;
  };
  std::string text = blocked.what();
  text += "\n" + section(blocked.screening.blocks);
  if (!blocked.screening.warnings.empty())
    text +=
        "\n\nWarnings, not blocking; check them / 提醒（不阻止生成），请核对:" + section(blocked.screening.warnings);
  return text;
}

std::string count_of(std::size_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

}  // namespace

bool App::form_ready(const std::string& chosen_mode, const Json& brief) {
  std::vector<FormProblem> problems;
  const bool cloud = chosen_mode == to_text(Mode::Cloud);
  if (uni::strip(cloud ? order_key.get() : gemini_key.get()).empty())
    problems.push_back({cloud ? "order_key" : "gemini_key", "empty; enter it on the Connection tab",
                        "未填写，请在“连接与费用”页填写"});
  if (cloud && !valid_order_id(uni::strip(order.get())))
    problems.push_back(
        {"order", "must be PT- and 6 to 60 letters, digits or hyphens", "须为 PT- 加 6 至 60 位字母、数字或连字符"});
  for (const BriefProblem& p : brief_problems(brief)) problems.push_back(described(p));
  if (problems.empty()) return true;

  std::string text = "Fix these before generating / 生成前请修改以下各项：";
  for (const FormProblem& p : problems) text += "\n• " + p.line();
  dialogs_.error(root, q("Cannot start / 无法开始"), q(text));
  // The first field at fault, on its own tab.
  const std::string first =
      problems.front().field == "platforms" ? "platform_" + platforms.front().first : problems.front().field;
  const char* name = first == "facts_confirmed" ? "facts" : first == "rights_confirmed" ? "rights" : first.c_str();
  if (auto* widget = root->findChild<QWidget*>(name)) {
    tabs->setCurrentIndex(first == "order" || first.ends_with("_key") ? 0 : 1);
    widget->setFocus(Qt::OtherFocusReason);
  }
  return false;
}

void App::start_new() {
  if (busy || pending_) return;
  try {
    if (files.empty()) throw UserError("Select product images first / 请先选择商品图。");
    BatchPlan plan;
    plan.mode = mode.get();
    plan.order = uni::strip(order.get());
    plan.model = uni::strip(model.get());
    plan.output = output.get();
    plan.files = files;
    Json brief = Json::object();
    for (const auto& [key, value] : fields) brief[key] = uni::strip(value.get());
    Json ticked = Json::array();
    for (const auto& [key, value] : platforms)
      if (value.get()) ticked.push_back(key);
    brief["platforms"] = ticked;
    brief["style"] = style.get();
    brief["facts_confirmed"] = facts.get();
    brief["rights_confirmed"] = rights.get();
    if (!form_ready(plan.mode, brief)) return;
    plan.secret = secret_for(mode_from_text(plan.mode).value_or(Mode::Byok));
    // Checks the order ID's form and the key only: no request is made.
    if (plan.mode == to_text(Mode::Cloud)) Cloud(OrderId{plan.order}, Secret{plan.secret}, nullptr, services_.cloud);
    plan.brief = std::move(brief);
    check_batch(std::move(plan));
  } catch (const std::exception& e) {
    dialogs_.error(root, q("Cannot start / 无法开始"), q(public_error(e)));
  }
}

void App::check_batch(BatchPlan plan) {
  pending_ = std::move(plan);
  checks_left_ = 2;
  counting_photos(0);
  // The screening and the captions' fitting, beside the photos; their refusal comes first.
  brief_watcher_.setFuture(QtConcurrent::run([brief = pending_->brief]() -> std::exception_ptr {
    try {
      validate_brief(brief);
      validate_captions(brief);
    } catch (...) {
      return std::current_exception();
    }
    return nullptr;
  }));
  // Each photo is read and decoded once: the decoded picture only tells whether it is usable and
  // is let go at once; the digest of those bytes is what the task stores.
  photo_watcher_.setFuture(QtConcurrent::mapped(pending_->files, [](const std::filesystem::path& photo) {
    PhotoVerdict verdict;
    try {
      PhotoCheck check = check_photo(photo);
      verdict.problem = std::move(check.problem);
      if (check.checked) verdict.sha256 = std::move(check.checked->sha256);
    } catch (...) {
      verdict.failure = std::current_exception();
    }
    return verdict;
  }));
}

void App::counting_photos(int checked) {
  if (!pending_ || checks_left_ == 0) return;
  const std::size_t total = pending_->files.size();
  const std::string n = std::to_string(std::min<std::size_t>(checked + 1, total)), all = std::to_string(total);
  say("Checking photos… " + n + " of " + all + " / 正在检查图片… 第 " + n + " 张，共 " + all + " 张");
}

void App::batch_checked() {
  std::optional<BatchPlan> plan = std::exchange(pending_, std::nullopt);
  say(READY_TEXT);
  if (!plan) return;
  try {
    if (const std::exception_ptr refused = brief_watcher_.result()) std::rethrow_exception(refused);
    std::string list;
    for (std::size_t i = 0; i < plan->files.size(); ++i) {
      const PhotoVerdict verdict = photo_watcher_.resultAt(static_cast<int>(i));
      if (verdict.failure) std::rethrow_exception(verdict.failure);
      if (verdict.problem) list += "\n• " + plan->files[i].filename().string() + ": " + *verdict.problem;
      plan->hashes.push_back(verdict.sha256);
    }
    if (!list.empty()) {
      dialogs_.error(root, q("Cannot start / 无法开始"),
                     q("These photos cannot be used; nothing was stored or sent / "
                       "以下图片无法使用，未保存、未发送任何内容：" +
                       list));
      return;
    }
    // Before the cost question, in both modes: a pack that cannot be saved is paid for and lost.
    check_output_folder(plan->output);
    ask_cost(std::move(*plan));
  } catch (const BlockedBrief& blocked) {
    dialogs_.error(root, q("Cannot start / 无法开始"), q(screening_text(blocked)));
  } catch (const std::exception& e) {
    dialogs_.error(root, q("Cannot start / 无法开始"), q(public_error(e)));
  }
}

void App::ask_cost(BatchPlan plan) {
  if (plan.mode != to_text(Mode::Cloud)) return confirm_batch(plan, std::nullopt);
  // The order's credits for the cost question; a check that fails only leaves them out.
  const std::string order_id = plan.order, key = plan.secret;
  pending_ = std::move(plan);
  say("Checking the order's credits… / 正在查询订单额度…");
  credit_watcher_.setFuture(QtConcurrent::run([order_id, key, options = services_.cloud]() -> std::optional<long long> {
    try {
      CloudOptions quick = options;
      quick.connect_timeout_s = std::min(quick.connect_timeout_s, 5.0);
      quick.read_timeout_s = std::min(quick.read_timeout_s, 10.0);
      const Json answer = Cloud(OrderId{order_id}, Secret{key}, nullptr, quick).status();
      const Json& remaining = answer.at("credits").at("remaining");
      if (remaining.is_number_integer()) return remaining.get<long long>();
    } catch (const std::exception&) {
    }
    return std::nullopt;
  }));
}

void App::confirm_batch(const BatchPlan& plan, std::optional<long long> credits) {
  if (busy) return;
  try {
    const std::size_t photos = plan.files.size();
    const std::string n = std::to_string(photos);
    const std::vector<std::string> pictures = planned_pictures(plan.brief);
    const std::size_t per_photo = pictures.size();
    const std::size_t platform_count = plan.brief.at("platforms").size();
    const bool cloud = plan.mode == to_text(Mode::Cloud);
    std::string text = cloud ? "Up to " + n + " image credits / 最多 " + n + " 个我方额度。"
                             : "Up to " + n + " new Gemini image requests; billed by your provider / 最多 " + n +
                                   " 次新生图请求，由您的供应商计费。";
    text += "\n" + count_of(photos, "photo", "photos") + " × " + count_of(platform_count, "platform", "platforms") +
            ": " + std::to_string(per_photo) + " pictures per photo, " + std::to_string(per_photo * photos) +
            " in all / " + n + " 张图片 × " + std::to_string(platform_count) + " 个平台：每张图片 " +
            std::to_string(per_photo) + " 张成品图，共 " + std::to_string(per_photo * photos) + " 张。";
    const bool no_features = uni::strip(plan.brief.value("features", "")).empty();
    const bool no_dimensions = uni::strip(plan.brief.value("dimensions", "")).empty();
    if (no_features || no_dimensions) {
      const std::string en = no_features && no_dimensions ? "features or dimensions"
                             : no_features                ? "features"
                                                          : "dimensions";
      const std::string zh = no_features && no_dimensions ? "卖点和尺寸" : no_features ? "卖点" : "尺寸";
      text += "\nNo " + en + " typed: the pack has no " + en + " picture / 未填写" + zh + "：图片包不含" + zh + "图。";
    }
    if (cloud && credits) {
      const std::string left = std::to_string(*credits);
      text += "\nCredits left on the order: " + left + " / 订单剩余额度：" + left + "。";
      if (*credits < static_cast<long long>(photos)) {
        const std::string wait = std::to_string(static_cast<long long>(photos) - std::max(0LL, *credits));
        text += "\n" + wait + " of " + n + " tasks will wait for credits: buy more, then Resume them / " + n +
                " 个任务中有 " + wait + " 个将等待额度：购买后继续即可。";
      }
    }
    text += "\nSame facts for every image. No automatic retries / 每张图共用相同事实，不自动重试。";
    std::string checks;
    for (const std::filesystem::path& photo : plan.files)
      if (const PhotoFacts* facts = photo_strip->facts(photo))
        for (const std::string& warning : photo_warnings(*facts, plan.brief))
          checks += "\n• " + photo.filename().string() + ": " + warning;
    if (!checks.empty()) text += "\nCheck before paying / 付费前请检查：" + checks;
    if (!dialogs_.ask(root, q("Confirm cost / 确认费用"), q(text))) return;

    std::vector<std::string> jobs;
    for (std::size_t i = 0; i < plan.files.size(); ++i)
      jobs.push_back(ledger.add(parse_mode(plan.mode), plan.files[i], plan.brief, plan.output, cloud ? plan.order : "",
                                plan.model, plan.hashes.at(i)));
    run_jobs(std::move(jobs), plan.secret);
  } catch (const std::exception& e) {
    dialogs_.error(root, q("Cannot start / 无法开始"), q(public_error(e)));
  }
}

void App::run_jobs(std::vector<std::string> jobs, std::string secret) {
  std::vector<std::pair<std::string, std::string>> batch;
  for (std::string& id : jobs) batch.emplace_back(std::move(id), secret);
  run_batch(std::move(batch));
}

void App::run_batch(std::vector<std::pair<std::string, std::string>> batch) {
  tabs->setCurrentIndex(2);  // the Tasks tab
  batch_ids_.clear();
  for (const auto& [id, key] : batch) batch_ids_.push_back(id);
  tasks_link->hide();
  batch_total_ = batch.size();
  batch_started_ = batch_finished_ = 0;
  progress->setRange(0, static_cast<int>(batch_total_));
  progress->setValue(0);
  progress->setFormat(ui::q("Task 0 of %1 / 第 0 个，共 %1 个").arg(batch_total_));
  progress->show();
  // The batch works from what is captured here: task IDs, their keys, the flag, the queue.
  background([batch = std::move(batch), ledger = ledger, events = events, stop = stop, services = services_] {
    const CloudFactory cloud = [&services](const OrderId& order_id, const Secret& key) {
      return std::unique_ptr<CloudClient>(std::make_unique<Cloud>(order_id, key, nullptr, services.cloud));
    };
    const BackgroundProvider provider = [&services](const Json& brief, const Secret& key,
                                                    const std::string& image_model) {
      return generate_background(brief, key.value, image_model, services.gemini);
    };
    for (const auto& [id, secret] : batch) {
      if (stop->is_set()) break;
      events->put({"message", "Processing / 处理中: " + id});
      // The runner speaks first right after it has claimed the task: its row turns "running".
      bool claimed = false;
      const Emit report = [&events, &claimed](const std::string& text) {
        if (!std::exchange(claimed, true)) events->put({"started", ""});
        events->put({"message", text});
      };
      ledger.run(id, Secret{secret}, *stop,
                 {.say = report, .cloud = cloud, .background = provider, .timing = services.poll});
      events->put({"refresh", ""});
    }
    // Before "done": the next batch cannot start while this lets go of what the renders kept.
    release_idle_memory();
  });
  refresh();
}

}  // namespace pictora
