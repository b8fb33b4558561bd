// The Generate tab: one batch of photos of one product, its facts typed once, checked on the
// window thread, confirmed at its maximum cost, then run task after task on the worker.
#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QMainWindow>
#include <QProgressBar>
#include <QPushButton>
#include <QTabWidget>

#include "core/utils/unicode.h"
#include "core/utils/user_error.h"
#include "desktop/app.h"
#include "desktop/widgets.h"
#include "engine/errors.h"
#include "engine/validation.h"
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

}  // namespace

void App::build_workbench() {
  QWidget* page = workbench;
  QGridLayout* grid = ui::grid_of(page);
  span(grid,
       ui::label(q("Each photo is a separate product task. All selected photos use the SAME facts below.\n"
                   "每张图片单独生成一套；本批图片共用下方事实，仅选择同款商品的图片。"),
                 page, 900),
       0, 0, 8);

  QPushButton* choose = button(q("Choose 1–10 images / 选择图片"), page, "choose_files");
  QObject::connect(choose, &QPushButton::clicked, [this] { choose_files(); });
  grid->addWidget(choose, 1, 0, Qt::AlignLeft);
  file_label = ui::label(q("No images / 尚未选择"), page, 650, "file_label");
  grid->addWidget(file_label, 1, 1);

  const char* captions[] = {"SKU / 商品编号", "Title / 标题 (80)", "Verified features / 已核实卖点 (300)",
                            "Actual dimensions / 实际尺寸 (100)", "Scene preference / 场景偏好 (400)"};
  for (std::size_t i = 0; i < fields.size(); ++i)
    entry(page, q(captions[i]), fields[i].second, 2 + static_cast<int>(i))->setObjectName(fields[i].first.c_str());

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
  auto* styles = new QComboBox(page);
  styles->setObjectName("style");
  for (const auto& [key, description] : templates.at("styles").items()) styles->addItem(q(key), q(key));
  style.bind(styles);
  grid->addWidget(styles, 8, 1, Qt::AlignLeft);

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

  QPushButton* generate = button(q("Generate selected image sets / 开始生成"), page, "generate");
  QObject::connect(generate, &QPushButton::clicked, [this] { start_new(); });
  span(grid, generate, 13, 16, 16);
  span(grid,
       ui::label(q("BYOK: first opaque-photo cutout downloads a small segmentation model. Transparent PNG skips it.\n"
                   "自有 API：首次处理非透明图需下载抠图模型；透明 PNG 可直接排版。请逐张核对边缘、标签、尺寸。"),
                 page, 900),
       14, 0, 0);
  grid->setRowStretch(15, 1);
}

void App::choose_files() {
  const QStringList chosen =
      dialogs_.open_files(root, q("Choose 1–10 images / 选择图片"), q("Product images (*.png *.jpg *.jpeg *.webp)"));
  if (chosen.isEmpty()) return;
  if (static_cast<std::size_t>(chosen.size()) > kMaxBatch) {
    dialogs_.error(root, q("Batch / 批量"), q("Choose at most 10 images / 每批最多 10 张。"));
    return;
  }
  files.clear();
  QStringList names;
  for (const QString& path : chosen) {
    files.emplace_back(path.toStdString());
    names << q(files.back().filename().string());
  }
  file_label->setText(QString::number(files.size()) + q(" image(s) / 张: ") + names.join(", "));
}

void App::choose_output() {
  const QString folder = dialogs_.choose_folder(root, q("Browse output / 选择输出目录"), q(output.get()));
  if (!folder.isEmpty()) output.set(folder.toStdString());
}

void App::start_new() {
  if (busy) return;
  try {
    if (files.empty()) throw UserError("Select product images first / 请先选择商品图。");
    const std::string chosen = mode.get();
    const std::string secret = secret_for(chosen);
    const std::string order_id = uni::strip(order.get());
    // Checks the order ID's form and the key only: no request is made.
    if (chosen == "cloud") Cloud(order_id, secret, nullptr, services_.cloud);

    Json brief = Json::object();
    for (const auto& [key, value] : fields) brief[key] = uni::strip(value.get());
    Json ticked = Json::array();
    for (const auto& [key, value] : platforms)
      if (value.get()) ticked.push_back(key);
    brief["platforms"] = ticked;
    brief["style"] = style.get();
    brief["facts_confirmed"] = facts.get();
    brief["rights_confirmed"] = rights.get();
    validate_brief(brief);
    validate_captions(brief);
    for (const std::filesystem::path& photo : files) validate_source(photo);

    const std::string n = std::to_string(files.size());
    const std::string amount = chosen == "cloud"
                                   ? "Up to " + n + " image credits / 最多 " + n + " 个我方额度。"
                                   : "Up to " + n + " new Gemini image requests; billed by your provider / 最多 " + n +
                                         " 次新生图请求，由您的供应商计费。";
    if (!dialogs_.ask(
            root, q("Confirm cost / 确认费用"),
            q(amount + "\nSame facts for every image. No automatic retries / 每张图共用相同事实，不自动重试。")))
      return;

    std::vector<std::string> jobs;
    const std::string image_model = uni::strip(model.get());
    for (const std::filesystem::path& photo : files)
      jobs.push_back(ledger.add(chosen, photo, brief, output.get(), chosen == "cloud" ? order_id : "", image_model));
    run_jobs(std::move(jobs), secret);
  } catch (const std::exception& e) {
    dialogs_.error(root, q("Cannot start / 无法开始"), q(public_error(e)));
  }
}

void App::run_jobs(std::vector<std::string> jobs, std::string secret) {
  tabs->setCurrentIndex(2);  // the Tasks tab
  batch_total_ = jobs.size();
  batch_started_ = batch_finished_ = 0;
  progress->setRange(0, static_cast<int>(batch_total_));
  progress->setValue(0);
  progress->setFormat(ui::q("Task 0 of %1 / 第 0 个，共 %1 个").arg(batch_total_));
  progress->show();
  // The batch works from what is captured here: task IDs, the key, the flag, the queue.
  background([jobs = std::move(jobs), secret = std::move(secret), ledger = ledger, events = events, stop = stop,
              services = services_] {
    const CloudFactory cloud = [&services](const std::string& order_id, const std::string& key) {
      return std::unique_ptr<CloudClient>(std::make_unique<Cloud>(order_id, key, nullptr, services.cloud));
    };
    const BackgroundProvider provider = [&services](const Json& brief, const std::string& key,
                                                    const std::string& image_model) {
      return generate_background(brief, key, image_model, services.gemini);
    };
    const Emit report = [&events](const std::string& text) { events->put({"message", text}); };
    for (const std::string& id : jobs) {
      if (stop->is_set()) break;
      events->put({"message", "Processing / 处理中: " + id});
      ledger.run(id, secret, *stop, report, cloud, provider, services.poll);
      events->put({"refresh", ""});
    }
  });
  refresh();
}

}  // namespace pictora
