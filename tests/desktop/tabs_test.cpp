// The Connection and Generate tabs as a seller uses them, against pictora-devserver: settings
// and remembered keys, the connection test, the checks before anything is billed, the cost
// question, and whole batches in both modes with the server's billing counters.
#include <QAbstractButton>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>
#include <QUrl>

#include <sys/stat.h>

#include <algorithm>
#include <memory>

#include "core/utils/files.h"
#include "credentials/protection.h"
#include "desktop/app.h"
#include "engine/errors.h"
#include "fake_dialogs.h"
#include "image/encode.h"
#include "support/devserver.h"
#include "support/samples.h"
#include "support/temp_dir.h"

namespace pictora {
namespace {

const std::string kCannotStart = "Cannot start / 无法开始";
const std::string kSaved =
    "Saved. Unchecked = session-only; previous saved keys removed / 已保存；未勾选时仅本次有效，旧密钥保存文件已清除。";

// Stands in for the platform's protection: reversible, and never the plain text on disk.
class TestProtection : public Protection {
 public:
  SecureBytes protect(std::string_view plain) override {
    if (refuse) throw ProtectionError(PROTECTION_UNAVAILABLE);
    std::string blob = "PROTECTED:" + std::string(plain.rbegin(), plain.rend());
    return SecureBytes(std::string_view(blob));
  }
  SecureBytes unprotect(std::string_view blob) override {
    if (!blob.starts_with("PROTECTED:")) throw ProtectionError(PROTECTION_FAILED);
    blob.remove_prefix(10);
    const std::string plain(blob.rbegin(), blob.rend());
    return SecureBytes(std::string_view(plain));
  }
  bool refuse = false;
};

struct Window {
  Window(const std::filesystem::path& data, const test::DevServer* server, Protection& protection)
      : app(&root, data, dialogs, services(server, protection)) {
    root.show();
  }
  static Services services(const test::DevServer* server, Protection& protection) {
    Services s;
    if (server) {
      s.cloud.origin = s.gemini.origin = server->origin();
      s.cloud.ca_file = s.gemini.ca_file = server->ca_file();
    }
    s.poll = PollTiming{30, 0.05};
    s.protection = &protection;
    return s;
  }
  template <typename T>
  T* find(const char* name) const {
    return root.findChild<T*>(name);
  }
  void click(const char* name) const { QTest::mouseClick(find<QPushButton>(name), Qt::LeftButton); }
  void type(const char* name, const QString& text) const { find<QLineEdit>(name)->setText(text); }

  QMainWindow root;
  test::FakeDialogs dialogs;
  App app;
};

std::vector<std::string> texts_on(QWidget* page) {
  std::vector<std::string> out;
  for (auto* l : page->findChildren<QLabel*>()) out.push_back(l->text().toStdString());
  for (auto* b : page->findChildren<QAbstractButton*>()) out.push_back(b->text().toStdString());
  for (auto* g : page->findChildren<QGroupBox*>()) out.push_back(g->title().toStdString());
  return out;
}

bool contains(const std::vector<std::string>& all, const std::string& one) {
  return std::find(all.begin(), all.end(), one) != all.end();
}

}  // namespace

class TabsTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() { server = std::make_unique<test::DevServer>(); }
  void cleanupTestCase() { server.reset(); }
  void init() {
    dir = std::make_unique<test::TempDir>();
    server->faults(Json::object());
  }

  void connectionPageShowsItsCaptionsAndOpensTheCreditShop() {
    Window w(dir->path() / "data", server.get(), protection);
    const std::vector<std::string> shown = texts_on(w.app.connection);
    for (const char* text : {
             "Our API: buy our image-pack credits / 使用 Velmora API（购买我方商品图额度）",
             "Your API: your own Gemini key, billed by your provider / 使用自己的 Gemini API（供应商单独计费）",
             "Our API / 我方 API",
             "Order ID / 订单号",
             "Order access key / 访问密钥",
             "Uses existing web credits. No extra desktop fee for cloud mode. The access key is your order's, not a model key.\n"
             "沿用网页商品图额度，不额外收取客户端费用；不是填入我们的模型密钥。",
             "Your API / 自有 API · Gemini image generation",
             "Gemini API key / 客户密钥",
             "Image model / 生图模型",
             "Beta software evaluation: no software charge in this build (release licence pricing not yet enabled); provider usage is NOT free.\n"
             "本构建为软件测试版，不收软件费；模型费由您的 Google 账户承担。正式版授权价格尚未启用。\n"
             "Only scene text goes to Google in this image workflow. Product cutout/layout runs locally.\n"
             "本商品图流程仅发送场景描述至 Google；原图抠图和排版在本机进行。",
             "Remember on this Windows account (DPAPI encrypted) / 在本 Windows 用户下加密保存密钥",
             "Save / 保存设置",
             "Test selected connection / 测试所选连接",
             "Buy image credits / 购买商品图额度",
             "No automatic switching or chargeable retries. API key metadata checks do not generate images.\n"
             "不会自动切换付费模式或自动重试生图。测试 Gemini 连接仅读模型信息，不生成图片。",
         })
      QVERIFY2(contains(shown, text), text);
    QCOMPARE(w.find<QLineEdit>("order_key")->echoMode(), QLineEdit::Password);
    QCOMPARE(w.find<QLineEdit>("gemini_key")->echoMode(), QLineEdit::Password);
    QVERIFY(w.find<QAbstractButton>("mode_cloud")->isChecked());
    w.click("buy_credits");
    QCOMPARE(w.dialogs.shown.back().kind, std::string("open_url"));
    QCOMPARE(w.dialogs.shown.back().text, ORIGIN + "/ecommerce/images/");
  }

  void rememberedSettingsComeBackAndForgottenKeysAreGone() {
    const auto data = dir->path() / "data";
    {
      Window w(data, server.get(), protection);
      QVERIFY(w.dialogs.shown.empty());  // a first start warns about nothing
      w.find<QAbstractButton>("mode_byok")->click();
      w.type("order", "  PT-ABCDEF1 ");
      w.type("model", " gemini-x ");
      w.type("output", " /srv/out 包 ");
      w.type("order_key", " ok-1 ");
      w.type("gemini_key", " gk-2 ");
      w.find<QAbstractButton>("remember")->click();
      w.click("save_settings");
      QCOMPARE(w.app.status.get(), kSaved);
      QCOMPARE(w.app.order_key.get(), std::string(" ok-1 "));  // the entries keep what was typed
    }
    const std::string settings = read_file(data / "settings.json");
    QCOMPARE(settings,
             std::string("{\n  \"mode\": \"byok\",\n  \"order\": \"PT-ABCDEF1\",\n  \"model\": \"gemini-x\",\n"
                         "  \"output\": \" /srv/out 包 \"\n}"));
    struct stat st {};
    QCOMPARE(::stat((data / "credentials.dpapi").c_str(), &st), 0);
    QCOMPARE(st.st_mode & 0777, 0600u);
    QCOMPARE(::stat((data / "settings.json").c_str(), &st), 0);
    QCOMPARE(st.st_mode & 0777, 0600u);
    QVERIFY(read_file(data / "credentials.dpapi").find("ok-1") == std::string::npos);
    QVERIFY(!std::filesystem::exists(data / "settings.pending"));
    {
      Window w(data, server.get(), protection);
      QVERIFY(w.dialogs.shown.empty());
      QCOMPARE(w.app.mode.get(), std::string("byok"));
      QCOMPARE(w.app.order.get(), std::string("PT-ABCDEF1"));
      QCOMPARE(w.app.output.get(), std::string(" /srv/out 包 "));
      QCOMPARE(w.app.order_key.get(), std::string("ok-1"));
      QCOMPARE(w.app.gemini_key.get(), std::string("gk-2"));
      QVERIFY(w.app.remember.get());
      w.find<QAbstractButton>("remember")->click();
      w.click("save_settings");
      QCOMPARE(w.app.status.get(), kSaved);
    }
    QVERIFY(!std::filesystem::exists(data / "credentials.dpapi"));
    Window w(data, server.get(), protection);
    QCOMPARE(w.app.order_key.get(), std::string());
    QCOMPARE(w.app.gemini_key.get(), std::string());
    QVERIFY(!w.app.remember.get());
    QVERIFY(w.dialogs.shown.empty());
  }

  void unreadableSettingsWarnAndLoadNoKeys() {
    const auto data = dir->path() / "data";
    {
      Window w(data, server.get(), protection);
      w.type("order_key", "ok-1");
      w.find<QAbstractButton>("remember")->click();
      w.click("save_settings");
    }
    for (const std::string bad : {"{not json", "[\"cloud\"]", "\xEF\xBB\xBF{}"}) {
      write_file(data / "settings.json", bad);
      Window w(data, server.get(), protection);
      QCOMPARE(w.dialogs.shown.size(), std::size_t{1});
      QCOMPARE(w.dialogs.shown[0].kind, std::string("warning"));
      QCOMPARE(w.dialogs.shown[0].title, std::string("Settings / 设置"));
      QCOMPARE(w.dialogs.shown[0].text,
               std::string("Saved credentials could not be opened. Re-enter them / 无法读取保存的密钥，请重新输入。"));
      QCOMPARE(w.app.order_key.get(), std::string());
      QVERIFY(!w.app.remember.get());
      QVERIFY(std::filesystem::exists(data / "credentials.dpapi"));  // never deleted on a failed load
    }
  }

  void keysThatCannotBeProtectedStaySessionOnly() {
    const auto data = dir->path() / "data";
    Window w(data, server.get(), protection);
    protection.refuse = true;
    w.type("order", "PT-ABCDEF1");
    w.type("order_key", "ok-1");
    w.find<QAbstractButton>("remember")->click();
    w.click("save_settings");
    protection.refuse = false;
    QCOMPARE(w.dialogs.shown.back().kind, std::string("error"));
    QCOMPARE(w.dialogs.shown.back().title, std::string("Save / 保存"));
    QCOMPARE(
        w.dialogs.shown.back().text,
        std::string("Could not securely save. Credentials remain session-only / 未能安全保存，密钥仅在本次使用。"));
    QVERIFY(read_file(data / "settings.json").find("PT-ABCDEF1") != std::string::npos);  // what was done stays
    QVERIFY(!std::filesystem::exists(data / "credentials.dpapi"));
    QCOMPARE(w.app.order_key.get(), std::string("ok-1"));
  }

  void connectionTestReadsWithoutSpending() {
    Window w(dir->path() / "data", server.get(), protection);
    const Json before = server->stats();
    w.type("order", " PT-TEST-0001 ");
    w.type("order_key", test::kToken);
    w.click("test_connection");
    QTRY_VERIFY(!w.app.busy);
    QCOMPARE(w.app.status.get(),
             std::string("Connected / 已连接；credits remaining / 剩余额度: 10；available / 服务可用: True"));

    w.type("order", "pt-bad");
    w.click("test_connection");
    QTRY_VERIFY(!w.app.busy);
    QCOMPARE(w.app.status.get(), std::string("Enter a valid image-pack order ID / 请输入商品图套餐订单号。"));

    w.type("order", "PT-TEST-0001");
    w.type("order_key", "wrong");
    w.click("test_connection");
    QTRY_VERIFY(!w.app.busy);
    QCOMPARE(w.app.status.get(), std::string("Check order ID and access key / 请检查订单号和访问密钥。"));

    w.find<QAbstractButton>("mode_byok")->click();
    w.type("gemini_key", test::kGeminiKey);
    w.click("test_connection");
    w.click("test_connection");  // while the first runs
    QCOMPARE(w.dialogs.shown.back().title, std::string("Busy / 处理中"));
    QTRY_VERIFY(!w.app.busy);
    QCOMPARE(w.app.status.get(), std::string("Key/model metadata accessible; generation and billing not tested / "
                                             "密钥可读取模型信息；未生图，未验证生图额度。"));
    const Json after = server->stats();
    for (const char* counter : {"credits_reserved", "generate_calls", "uploads", "submissions"})
      QVERIFY2(after[counter] == before[counter], counter);
  }

  void choosingPhotosShowsTheirNamesAndRefusesMoreThanTen() {
    Window w(dir->path() / "data", server.get(), protection);
    w.dialogs.files = {"/photos/a.png", "/photos/b.jpg"};
    w.click("choose_files");
    QCOMPARE(w.dialogs.shown.back().text, std::string("Product images (*.png *.jpg *.jpeg *.webp)"));
    QCOMPARE(w.app.file_label->text(), QString::fromUtf8("2 image(s) / 张: a.png, b.jpg"));
    for (int i = 0; i < 11; ++i) w.dialogs.files << QString("/photos/%1.png").arg(i);
    w.click("choose_files");
    QCOMPARE(w.dialogs.shown.back().title, std::string("Batch / 批量"));
    QCOMPARE(w.dialogs.shown.back().text, std::string("Choose at most 10 images / 每批最多 10 张。"));
    QCOMPARE(w.app.files.size(), std::size_t{2});
    QCOMPARE(w.app.file_label->text(), QString::fromUtf8("2 image(s) / 张: a.png, b.jpg"));
    w.dialogs.files.clear();  // cancelled
    w.click("choose_files");
    QCOMPARE(w.app.files.size(), std::size_t{2});
    w.dialogs.folder = "/srv/packs";
    w.click("choose_output");
    QCOMPARE(w.app.output.get(), std::string("/srv/packs"));
  }

  void refusalsBeforeTheCostQuestionStoreAndSendNothing() {
    const auto photo = photo_file("photo.png");
    write_file(dir->path() / "big.png", std::string(20'971'521, 'x'));
    write_file(dir->path() / "notes.png", "not a picture at all");
    struct Case {
      const char* name;
      std::function<void(Window&)> setup;
      std::string text;
    };
    const Case cases[] = {
        {"no photos", [](Window& w) { w.app.files.clear(); }, "Select product images first / 请先选择商品图。"},
        {"blank key", [](Window& w) { w.type("order_key", "   "); },
         "Enter the selected mode's key / 请填写所选模式对应密钥。"},
        {"byok without its key",
         [](Window& w) {
           w.find<QAbstractButton>("mode_byok")->click();
           w.type("gemini_key", "");
         },
         "Enter the selected mode's key / 请填写所选模式对应密钥。"},
        {"bad order ID", [](Window& w) { w.type("order", "PT-12"); },
         "Enter a valid image-pack order ID / 请输入商品图套餐订单号。"},
        {"title one over", [](Window& w) { w.type("title", QString(81, 'T')); },
         "Invalid title; limit 80 characters / 内容过长或含无效字符。"},
        {"banned claim", [](Window& w) { w.type("title", "FDA approved travel bottle"); },
         "Blocked claims or competitor terms. Review captions / 文案含风险声明或竞品词，请修改。"},
        {"caption that cannot fit", [](Window& w) { w.type("title", QString(60, 'W')); },
         "Caption does not fit. Shorten the title or feature text."},
        {"caption that cannot fit, own key",
         [](Window& w) {
           w.find<QAbstractButton>("mode_byok")->click();
           w.type("gemini_key", "AIza-test-key");
           w.type("title", QString(60, 'W'));
         },
         "Caption does not fit. Shorten the title or feature text."},
        {"no confirmation", [](Window& w) { w.find<QAbstractButton>("facts")->click(); },
         "Confirm product facts and image rights / 请确认商品事实及图片使用权。"},
        {"photo over 20 MB", [&](Window& w) { w.app.files.push_back(dir->path() / "big.png"); },
         "Use an image up to 20 MB / 图片需小于等于 20 MB。"},
        {"not an image", [&](Window& w) { w.app.files.push_back(dir->path() / "notes.png"); }, PUBLIC_ERROR_TEXT},
    };
    const Json before = server->stats();
    for (const Case& c : cases) {
      Window w(dir->path() / c.name, server.get(), protection);
      fill_form(w, {photo});
      c.setup(w);
      w.click("generate");
      QVERIFY2(w.dialogs.shown.size() == 1, c.name);
      QCOMPARE(w.dialogs.shown[0].title, kCannotStart);
      QCOMPARE(w.dialogs.shown[0].text, c.text);
      QVERIFY2(w.app.ledger.recent().empty(), c.name);
      QVERIFY(!w.app.busy);
    }
    QVERIFY(server->stats() == before);
  }

  void cancelAtTheCostQuestionStoresNothing() {
    Window w(dir->path() / "data", server.get(), protection);
    fill_form(w, {photo_file("a.png"), photo_file("b.png"), photo_file("c.png")});
    w.click("generate");
    QCOMPARE(w.dialogs.shown.back().kind, std::string("ask"));
    QCOMPARE(w.dialogs.shown.back().title, std::string("Confirm cost / 确认费用"));
    QCOMPARE(w.dialogs.shown.back().text,
             std::string("Up to 3 image credits / 最多 3 个我方额度。\nSame facts for every "
                         "image. No automatic retries / 每张图共用相同事实，不自动重试。"));
    QVERIFY(w.app.ledger.recent().empty());
    QVERIFY(!w.app.busy);
  }

  void cloudBatchOfThreeSpendsOneCreditPerTask() {
    Window w(dir->path() / "data", server.get(), protection);
    const Json before = server->stats();
    fill_form(w, {photo_file("a.png"), photo_file("b.png"), photo_file("c.png")});
    w.dialogs.answers = {true};
    w.click("generate");
    QCOMPARE(w.app.tabs->currentIndex(), 2);
    QTRY_VERIFY_WITH_TIMEOUT(!w.app.busy, 60000);
    const std::vector<JobListing> tasks = w.app.ledger.recent();
    QCOMPARE(tasks.size(), std::size_t{3});
    for (const JobListing& t : tasks) {
      QCOMPARE(t.status, std::string("completed"));
      QCOMPARE(t.note, std::string("Downloaded; review before publishing / 已下载，请人工复核。"));
      QVERIFY(std::filesystem::is_regular_file(std::filesystem::path(t.output) / "product-image-pack.zip"));
      QVERIFY(t.data.find(test::kToken) == std::string::npos);
    }
    const Json after = server->stats();
    QCOMPARE(after["credits_reserved"].get<int>() - before["credits_reserved"].get<int>(), 3);
    QCOMPARE(after["uploads"].get<int>() - before["uploads"].get<int>(), 3);
    QVERIFY(w.app.status.get().starts_with("Cloud job / 云端任务: IMG-"));
    QCOMPARE(w.app.tasks.size(), std::size_t{3});

    // The downloaded ZIP is the pack: its images show without unpacking it.
    w.app.tree->setCurrentItem(w.app.tree->topLevelItem(0));
    QTRY_COMPARE(thumbs_of(w).size(), std::size_t{7});
    w.find<QToolButton>("thumb_features")->click();
    const std::filesystem::path opened =
        QUrl(QString::fromStdString(w.dialogs.shown.back().text)).toLocalFile().toStdString();
    QCOMPARE(opened.filename().string(), std::string("amazon-features.jpg"));
    QVERIFY(std::filesystem::file_size(opened) > 1000);
    std::filesystem::remove_all(opened.parent_path());
  }

  void byokBatchOfTwoMakesOneImageRequestPerTask() {
    Window w(dir->path() / "data", server.get(), protection);
    const Json before = server->stats();
    w.find<QAbstractButton>("mode_byok")->click();
    fill_form(w, {photo_file("a.png"), photo_file("b.png")});
    w.type("gemini_key", QString(" ") + test::kGeminiKey);
    w.type("order", "PT-NOT-FOR-BYOK");
    w.dialogs.answers = {true};
    // The progress bar as the seller sees it while the batch runs.
    int most = 0;
    QStringList lines;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
      if (!w.app.progress->isVisible()) return;
      most = std::max(most, w.app.progress->value());
      if (!lines.contains(w.app.progress->text())) lines << w.app.progress->text();
    });
    watch.start(5);
    w.click("generate");
    QCOMPARE(
        w.dialogs.shown.back().text,
        std::string(
            "Up to 2 new Gemini image requests; billed by your provider / 最多 2 次新生图请求，由您的供应商计费。\n"
            "Same facts for every image. No automatic retries / 每张图共用相同事实，不自动重试。"));
    QTRY_VERIFY_WITH_TIMEOUT(!w.app.busy, 60000);
    for (const JobListing& t : w.app.ledger.recent()) {
      QCOMPARE(t.status, std::string("completed"));
      QVERIFY(t.note.find("provider attempts=1;") != std::string::npos);
      QVERIFY(t.data.find("PT-NOT-FOR-BYOK") == std::string::npos);
    }
    QCOMPARE(server->stats()["generate_calls"].get<int>() - before["generate_calls"].get<int>(), 2);
    QTRY_VERIFY(!w.app.progress->isVisible());
    QCOMPARE(most, 2);
    QVERIFY2(
        std::any_of(lines.begin(), lines.end(),
                    [](const QString& l) { return l.startsWith(QString::fromUtf8("Task 2 of 2 / 第 2 个，共 2 个")); }),
        qPrintable(lines.join(" | ")));

    // The preview of a finished local task: one thumbnail of each kind of image.
    w.app.tree->setCurrentItem(w.app.tree->topLevelItem(1));
    QTRY_COMPARE(thumbs_of(w).size(), std::size_t{7});
    QStringList kinds;
    for (QToolButton* t : thumbs_of(w)) kinds << t->objectName();
    QCOMPARE(kinds, (QStringList{"thumb_cutout", "thumb_main", "thumb_scene", "thumb_features", "thumb_dimensions",
                                 "thumb_banner", "thumb_social"}));
    w.find<QToolButton>("thumb_cutout")->click();
    QCOMPARE(w.dialogs.shown.back().kind, std::string("open_url"));
    QCOMPARE(QUrl(QString::fromStdString(w.dialogs.shown.back().text)).toLocalFile().toStdString(),
             (std::filesystem::path(w.app.selected()->output) / "product-cutout.png").string());
    // A task without output shows nothing.
    const std::string fresh = w.app.ledger.add("byok", photo_file("c.png"), test_brief(), (dir->path() / "o").string());
    w.app.refresh();
    w.app.tree->setCurrentItem(w.app.tree->topLevelItem(0));
    QCOMPARE(w.app.selected()->id, fresh);
    QTRY_COMPARE(thumbs_of(w).size(), std::size_t{0});
  }

  void pauseDuringTheFirstTaskLeavesTheOthersReady() {
    Window w(dir->path() / "data", server.get(), protection);
    server->faults(Json{{"job_ms", 3000}});  // the first job stays queued while the run polls
    fill_form(w, {photo_file("a.png"), photo_file("b.png"), photo_file("c.png")});
    w.dialogs.answers = {true};
    w.click("generate");
    QTRY_VERIFY_WITH_TIMEOUT(w.app.status.get().starts_with("Cloud job / 云端任务: "), 20000);
    w.app.pause();
    QTRY_VERIFY_WITH_TIMEOUT(!w.app.busy, 20000);
    server->faults(Json{{"job_ms", 50}});
    std::vector<JobListing> tasks = w.app.ledger.recent();
    std::reverse(tasks.begin(), tasks.end());  // oldest first: the photo order
    QCOMPARE(tasks[0].status, std::string("paused"));
    QCOMPARE(tasks[1].status, std::string("ready"));
    QCOMPARE(tasks[2].status, std::string("ready"));
  }

  void taskListShowsTheNewestFiveHundredAndKeepsTheSelection() {
    const auto data = dir->path() / "data";
    {
      const Ledger ledger(data);
      const std::string photo = photo_file("a.png").string();
      for (int i = 0; i < 600; ++i) {
        Json brief = test_brief();
        brief["title"] = "Bottle " + std::to_string(i);
        const std::string id = ledger.add("byok", photo, brief, (dir->path() / "out").string());
        // Distinct creation times, oldest first.
        ledger.db(true, [&](SqliteDb& conn) {
          Statement(conn.get(), "UPDATE jobs SET created = ? WHERE id = ?").bind(1, 1000.0 + i).bind(2, id).step();
        });
      }
    }
    Window w(data, server.get(), protection);
    QCOMPARE(w.app.tree->topLevelItemCount(), 500);
    QCOMPARE(w.app.tree->topLevelItem(0)->text(2), QString("Bottle 599"));
    QCOMPARE(w.app.tree->topLevelItem(499)->text(2), QString("Bottle 100"));
    QCOMPARE(w.app.tree->topLevelItem(0)->text(0), QString("byok"));
    QCOMPARE(w.app.tree->topLevelItem(0)->text(1), QString("ready"));
    QCOMPARE(w.app.tree->headerItem()->text(1), QString::fromUtf8("Status / 状态"));

    w.app.tree->setCurrentItem(w.app.tree->topLevelItem(3));
    const std::string id = w.app.tree->topLevelItem(3)->data(0, Qt::UserRole).toString().toStdString();
    QCOMPARE(w.app.detail->toPlainText().toStdString(), id + "\n\nOutput / 输出: " + w.app.ledger.get(id).output +
                                                            "\nCloud ID: — | BYOK request attempts / 请求次数: 0");
    w.app.ledger.update(id, {.note = "Needs a look", .status = "attention"});
    w.click("refresh");
    QCOMPARE(w.app.selected()->id, id);
    QCOMPARE(w.app.tree->currentItem()->text(1), QString("attention"));
    QVERIFY(w.app.detail->toPlainText().contains("\nNeeds a look\n"));
  }

  void resumeChecksTheTasksOwnOrderKeyAndMode() {
    Window w(dir->path() / "data", server.get(), protection);
    const std::string photo = photo_file("a.png").string();
    const std::string out = (dir->path() / "out").string();
    const std::string cloud_id = w.app.ledger.add("cloud", photo, test_brief(), out, "PT-TEST-0001");
    const std::string byok_id = w.app.ledger.add("byok", photo, test_brief(), out);
    w.app.refresh();
    const auto select = [&](const std::string& id) {
      for (int i = 0; i < w.app.tree->topLevelItemCount(); ++i)
        if (w.app.tree->topLevelItem(i)->data(0, Qt::UserRole).toString().toStdString() == id)
          w.app.tree->setCurrentItem(w.app.tree->topLevelItem(i));
    };
    const auto last = [&] { return w.dialogs.shown.back(); };

    w.click("resume");  // nothing selected: nothing happens
    QVERIFY(w.dialogs.shown.empty());
    select(cloud_id);
    w.type("order", "PT-OTHER-0002");
    w.click("resume");
    QCOMPARE(last().title, std::string("Resume / 继续"));
    QCOMPARE(last().text,
             std::string("Enter this job's original order ID and key / 请先填写本任务原订单号及访问密钥。"));
    w.type("order", " PT-TEST-0001 ");
    w.type("order_key", " ");
    w.click("resume");
    QCOMPARE(last().text, std::string("Enter the selected mode's key / 请填写所选模式对应密钥。"));

    // A local task resumes with its own key whatever mode the Connection tab shows, after asking.
    select(byok_id);
    w.type("gemini_key", "");
    w.click("resume");
    QCOMPARE(last().text, std::string("Enter the selected mode's key / 请填写所选模式对应密钥。"));
    w.type("gemini_key", test::kGeminiKey);
    w.dialogs.answers = {false};
    w.click("resume");
    QCOMPARE(last().kind, std::string("ask"));
    QCOMPARE(last().title, std::string("BYOK resume / 继续自有 API 任务"));
    QCOMPARE(last().text, std::string("If no cached scene exists, one new billable API request may occur.\n"
                                      "如无已缓存背景，会发起一次可能计费的 API 请求；请先核查上次账单。"));
    QVERIFY(!w.app.busy);
    QCOMPARE(w.app.ledger.get(byok_id).status, std::string("ready"));
    w.dialogs.answers = {true};
    w.click("resume");
    QCOMPARE(w.app.tabs->currentIndex(), 2);
    QTRY_VERIFY_WITH_TIMEOUT(!w.app.busy, 60000);
    QCOMPARE(w.app.ledger.get(byok_id).status, std::string("completed"));
    QCOMPARE(w.app.tree->currentItem()->text(1), QString("completed"));

    // A completed task only opens its folder; once the folder is gone, the box says so.
    const std::size_t shown = w.dialogs.shown.size();
    w.click("resume");
    QCOMPARE(w.dialogs.shown.size(), shown + 1);
    QCOMPARE(last().kind, std::string("open_folder"));
    QCOMPARE(last().text, w.app.ledger.get(byok_id).output);
    std::filesystem::remove_all(w.app.ledger.get(byok_id).output);
    w.click("resume");
    QCOMPARE(last().title, std::string("Output / 输出"));
    QCOMPARE(last().text, std::string("No output folder yet / 暂无输出目录。"));
    // Without a selection, the Generate tab's folder.
    w.app.tree->clearSelection();
    std::filesystem::create_directories(dir->path() / "exports here");
    w.type("output", QString::fromStdString((dir->path() / "exports here").string()));
    w.click("open_output");
    QCOMPARE(last().text, (dir->path() / "exports here").string());
  }

  void resumedTasksCompleteWithoutPayingTwice() {
    Window w(dir->path() / "data", server.get(), protection);
    const Json before = server->stats();
    // A cloud task whose pack download breaks off, and a local one whose pack cannot be saved
    // after its one image request.
    server->faults(Json{{"body", "truncate"}, {"times", 1}, {"path", "/files/product-image-pack.zip"}});
    fill_form(w, {photo_file("a.png")});
    w.dialogs.answers = {true, true};
    w.click("generate");
    QTRY_VERIFY_WITH_TIMEOUT(!w.app.busy, 60000);
    const std::string cloud_id = w.app.tasks.at(0).id;
    QCOMPARE(w.app.ledger.get(cloud_id).status, std::string("attention"));

    w.find<QAbstractButton>("mode_byok")->click();
    w.type("gemini_key", test::kGeminiKey);
    w.dialogs.answers = {true};
    w.click("generate");
    const std::string byok_id = w.app.ledger.recent().at(0).id;
    const std::filesystem::path byok_folder = w.app.ledger.get(byok_id).output;
    std::filesystem::create_directories(byok_folder / "product-image-pack.zip");  // the pack cannot be written
    QTRY_VERIFY_WITH_TIMEOUT(!w.app.busy, 60000);
    QCOMPARE(w.app.ledger.get(byok_id).status, std::string("attention"));
    QVERIFY(std::filesystem::exists(byok_folder / "cached-background.png"));
    std::filesystem::remove(byok_folder / "product-image-pack.zip");

    for (const std::string& id : {cloud_id, byok_id}) {
      for (int i = 0; i < w.app.tree->topLevelItemCount(); ++i)
        if (w.app.tree->topLevelItem(i)->data(0, Qt::UserRole).toString().toStdString() == id)
          w.app.tree->setCurrentItem(w.app.tree->topLevelItem(i));
      w.dialogs.answers = {true};
      w.click("resume");
      QTRY_VERIFY_WITH_TIMEOUT(!w.app.busy, 60000);
      QCOMPARE(w.app.ledger.get(id).status, std::string("completed"));
    }
    QCOMPARE(w.app.ledger.get(byok_id).data.call_attempts, 1);
    const Json after = server->stats();
    QCOMPARE(after["credits_reserved"].get<int>() - before["credits_reserved"].get<int>(), 1);
    QCOMPARE(after["submissions"].get<int>() - before["submissions"].get<int>(), 1);
    QCOMPARE(after["generate_calls"].get<int>() - before["generate_calls"].get<int>(), 1);
  }

 private:
  static std::vector<QToolButton*> thumbs_of(const Window& w) {
    std::vector<QToolButton*> out;
    for (QToolButton* t : w.app.preview->findChildren<QToolButton*>(Qt::FindDirectChildrenOnly)) out.push_back(t);
    return out;
  }

  static Json test_brief() {
    return Json::parse(R"({"sku": "TB-1", "title": "Travel bottle", "features": "Blue finish",
      "dimensions": "Height 24 cm", "scene": "", "platforms": ["amazon"], "style": "studio",
      "facts_confirmed": true, "rights_confirmed": true})");
  }

  std::filesystem::path photo_file(const std::string& name) {
    const auto path = dir->path() / name;
    write_file(path, encode_png(test::self_test_sample()));
    return path;
  }

  static void fill_form(Window& w, const std::vector<std::filesystem::path>& photos) {
    w.app.files = photos;
    w.type("order", "PT-TEST-0001");
    w.type("order_key", test::kToken);
    w.type("sku", " TB-1 ");
    w.type("title", QString::fromUtf8("Travel bottle 旅行水瓶"));
    w.type("features", "Blue finish");
    w.type("dimensions", "Height 24 cm");
    w.find<QAbstractButton>("facts")->click();
    w.find<QAbstractButton>("rights")->click();
  }

  std::unique_ptr<test::DevServer> server;
  std::unique_ptr<test::TempDir> dir;
  TestProtection protection;
};

}  // namespace pictora

QTEST_MAIN(pictora::TabsTest)
#include "tabs_test.moc"
