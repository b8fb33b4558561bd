// The Connection and Generate tabs as a seller uses them, against pictora-devserver: settings
// and remembered keys, the connection test, the checks before anything is billed, the cost
// question, and whole batches in both modes with the server's billing counters.
#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QDropEvent>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>
#include <QUrl>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <memory>

#include "core/compliance/checker.h"
#include "core/utils/digest.h"
#include "core/utils/files.h"
#include "core/utils/zip.h"
#include "credentials/protection.h"
#include "desktop/app.h"
#include "desktop/live_screen.h"
#include "desktop/pack_view.h"
#include "desktop/photo_strip.h"
#include "desktop/picture_viewer.h"
#include "desktop/platform.h"
#include "desktop/preview.h"
#include "engine/errors.h"
#include "fake_dialogs.h"
#include "image/cutout.h"
#include "image/encode.h"
#include "image/model.h"
#include "support/devserver.h"
#include "support/heic.h"
#include "support/ledger_access.h"
#include "support/samples.h"
#include "support/temp_dir.h"

namespace pictora {
namespace {

// Compared whole with the title of a refusal box. Tests that expect a refusal look for this title,
// and the cost question carries a different one, so a match also shows that no cost was asked
// about.
const std::string kCannotStart = "Cannot start / 无法开始";
// The two save messages tell which way the remember box stood: this one follows a save that wrote
// the protected key file, the next one a save that removed it. Tests compare the status line with
// them in full, so a change of wording has to be made here too.
const std::string kSavedRemembered =
    "Saved. Keys remembered on this computer, encrypted / 已保存；密钥已在本机加密保存。";
const std::string kSavedSessionOnly =
    "Saved. Keys for this session only; earlier saved keys removed / 已保存；密钥仅本次有效，旧的已保存密钥已删除。";
// Ends with a line break and a bullet, so a test appends the first problem's text directly; a
// further problem in the same box brings its own break and bullet.
const std::string kFixThese = "Fix these before generating / 生成前请修改以下各项：\n• ";
// Ends at the colon, unlike kFixThese: here the expected text for a photo starts with its own line
// break and bullet, the first one included.
const std::string kBadPhotos =
    "These photos cannot be used; nothing was stored or sent / 以下图片无法使用，未保存、未发送任何内容：";

// Stands in for the platform's protection: reversible, and never the plain text on disk.
class TestProtection : public Protection {
 public:
  // Writes the text backwards behind a fixed prefix: "ok-1" becomes "PROTECTED:1-ko". A search of
  // the stored file for the typed key therefore finds nothing, while unprotect() can still restore
  // it exactly.
  SecureBytes protect(std::string_view plain) override {
    if (refuse) throw ProtectionError(PROTECTION_UNAVAILABLE);
    std::string blob = "PROTECTED:" + std::string(plain.rbegin(), plain.rend());
    return SecureBytes(std::string_view(blob));
  }
  // Tests the refusal before the prefix, so an unavailable protection and a blob that was not made
  // by protect() raise different errors. The window has a different message for the first case,
  // which keysThatCannotBeProtectedStaySessionOnly relies on.
  SecureBytes unprotect(std::string_view blob) override {
    if (refuse) throw ProtectionError(PROTECTION_UNAVAILABLE);
    if (!blob.starts_with("PROTECTED:")) throw ProtectionError(PROTECTION_FAILED);
    // Ten is the length of "PROTECTED:", colon included; it has to change together with the prefix
    // written by protect().
    blob.remove_prefix(10);
    const std::string plain(blob.rbegin(), blob.rend());
    return SecureBytes(std::string_view(plain));
  }
  // Makes both directions throw while it is set. init() does not clear it and the object serves
  // the whole suite, so a test puts it back to false before its next comparison: a failed
  // comparison leaves the test at once and would carry the refusal into later tests.
  bool refuse = false;
};

// Opaque photos are cut out with a small model of the tests' own, never one from the internet.
std::filesystem::path with_test_model(const std::filesystem::path& data) {
  // PICTORA_FIXTURES is a path given to the compiler, so the model is found whatever folder the
  // test is started from.
  const std::filesystem::path model = std::filesystem::path(PICTORA_FIXTURES) / "models" / "saliency.onnx";
  ensure_dir(data / "models");
  // Several tests open a second Window on the same data folder. Without skip_existing, copy_file
  // would throw there because the model is already in place.
  std::filesystem::copy_file(model, data / "models" / MODEL_FILE, std::filesystem::copy_options::skip_existing);
  ModelSource source;
  // A loopback address stands where a download address is expected, and the hash below is computed
  // from the fixture itself, so the file just copied is the one that fits this source.
  source.url = "http://127.0.0.1:9/u2netp.onnx";
  source.sha256 = sha256_file_hex(model);
  // Runs while the arguments of App's constructor are evaluated, so both the file and its source
  // are set before App exists.
  use_cutout_model(source);
  return data;
}

// One running workbench with its main window and recorded dialogs. Opening a second one on the
// same folder is how the tests imitate a restart; where the first must be over by then, they
// enclose it in a block of its own.
struct Window {
  // Builds the app on the given data folder. A null server leaves the service addresses at their
  // defaults. The window is shown because isVisible(), focus and layout positions, which many
  // tests check, mean nothing for a window that was not shown.
  Window(const std::filesystem::path& data, const test::DevServer* server, Protection& protection)
      : app(&root, with_test_model(data), dialogs, services(server, protection)) {
    root.show();
  }
  // Points the order service and Gemini at the same local server and its certificate file, so one
  // set of counters covers both modes. Only the address of the protection is kept, so it has to
  // outlive the Window; the fixture's member does.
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
    // Searches all descendants by object name and type and gives null when none fits. Some tests
    // use that null to show that a tile is gone; click() and type() use the result unchecked, so
    // their names have to exist with exactly that widget type.
    return root.findChild<T*>(name);
  }
  // Sends a real left click to a push button. Radio buttons and check boxes are not QPushButtons,
  // so tests reach those through find<QAbstractButton> and its click().
  void click(const char* name) const { QTest::mouseClick(find<QPushButton>(name), Qt::LeftButton); }
  // Replaces the whole entry instead of adding to it. setText() emits textChanged but not
  // textEdited, so code that listens only for the latter does not notice this;
  // blockedWordsAreMarkedAsTheSellerTypes sends key events as well.
  void type(const char* name, const QString& text) const { find<QLineEdit>(name)->setText(text); }

  // The order of these three members matters: app receives pointers or references to root and
  // dialogs, so they have to be built before it and destroyed after it.
  QMainWindow root;
  test::FakeDialogs dialogs;
  App app;
};

// Gathers captions from labels, buttons and group boxes at any depth below the page, hidden ones
// included. They come out grouped by widget kind and not by their place on the page, so the result
// suits a membership check, not a check of order.
std::vector<std::string> texts_on(QWidget* page) {
  std::vector<std::string> out;
  for (auto* l : page->findChildren<QLabel*>()) out.push_back(l->text().toStdString());
  for (auto* b : page->findChildren<QAbstractButton*>()) out.push_back(b->text().toStdString());
  for (auto* g : page->findChildren<QGroupBox*>()) out.push_back(g->title().toStdString());
  return out;
}

// Compares whole strings: a caption that merely contains the wanted text does not count, so both
// languages and the line breaks have to match.
bool contains(const std::vector<std::string>& all, const std::string& one) {
  return std::find(all.begin(), all.end(), one) != all.end();
}

}  // namespace

// Qt Test runs the private slots in the order they are declared, with init() before each test. One
// server lives through the whole suite, so its credits and counters carry over: tests take the
// counters before and after and compare the difference. Data folder, photos and ledger are new for
// each test.
class TabsTest : public QObject {
  Q_OBJECT

 private slots:
  // Enough credits for every cloud batch of the suite.
  void initTestCase() { server = std::make_unique<test::DevServer>(std::vector<std::string>{"--credits", "100"}); }
  void cleanupTestCase() { server.reset(); }
  // Gives the next test an empty folder and a server without faults. The second part is needed
  // because tests may leave a fault set: pauseDuringTheFirstTaskLeavesTheOthersReady ends with a
  // job time still in force.
  void init() {
    dir = std::make_unique<test::TempDir>();
    server->faults(Json::object());
  }

  // Looks for each caption on the first tab and passes the caption itself as the failure message,
  // so the log names the one not found. A fresh folder has no settings, which makes this also a
  // check of the defaults: cloud mode is chosen.
  void connectionPageShowsItsCaptionsAndOpensTheCreditShop() {
    Window w(dir->path() / "data", server.get(), protection);
    const std::vector<std::string> shown = texts_on(w.app.tabs->widget(0));  // the page and its action row
    for (const char* text : {
             "Our API: buy our image-pack credits / 使用 Velmora API（购买我方商品图额度）",
             "Your API: your own Gemini key, billed by your provider / 使用自己的 Gemini API（供应商单独计费）",
             "Our API / 我方 API",
             "Order ID / 订单号",
             "Order access key / 访问密钥",
             "Uses existing web credits. No extra desktop fee for cloud mode. The access key is your order's, not a "
             "model key.\n"
             "沿用网页商品图额度，不额外收取客户端费用；不是填入我们的模型密钥。",
             "Your API / 自有 API · Gemini image generation",
             "Gemini API key / 客户密钥",
             "Image model / 生图模型",
             "Beta software evaluation: no software charge in this build (release licence pricing not yet enabled); "
             "provider usage is NOT free.\n"
             "本构建为软件测试版，不收软件费；模型费由您的 Google 账户承担。正式版授权价格尚未启用。\n"
             "Only scene text goes to Google in this image workflow. Product cutout/layout runs locally.\n"
             "本商品图流程仅发送场景描述至 Google；原图抠图和排版在本机进行。",
             REMEMBER_CAPTION,  // the platform's own account and key store
             "Save / 保存设置",
             "Test selected connection / 测试所选连接",
             "Buy image credits / 购买商品图额度",
             "No automatic switching or chargeable retries. API key metadata checks do not generate images.\n"
             "不会自动切换付费模式或自动重试生图。测试 Gemini 连接仅读模型信息，不生成图片。",
         })
      QVERIFY2(contains(shown, text), text);
    // Both key entries have to hide what is typed.
    QCOMPARE(w.find<QLineEdit>("order_key")->echoMode(), QLineEdit::Password);
    QCOMPARE(w.find<QLineEdit>("gemini_key")->echoMode(), QLineEdit::Password);
    QVERIFY(w.find<QAbstractButton>("mode_cloud")->isChecked());
    w.click("buy_credits");
    // The fake dialogs record the request to open an address instead of starting a browser, so the
    // test can read the exact address.
    QCOMPARE(w.dialogs.shown.back().kind, std::string("open_url"));
    QCOMPARE(w.dialogs.shown.back().text, ORIGIN + "/ecommerce/images/");
  }

  // Goes through three starts on one data folder. The first window saves with the remember box
  // ticked, the second finds everything again and saves with it unticked, and the third has to
  // find no keys. The first two end with their block, so what the next one shows was read from
  // disk.
  void rememberedSettingsComeBackAndForgottenKeysAreGone() {
    const auto data = dir->path() / "data";
    {
      Window w(data, server.get(), protection);
      QVERIFY(w.dialogs.shown.empty());  // a first start warns about nothing
      // Own-key mode is chosen because a fresh start shows cloud mode; finding "byok" after the
      // restart then proves that the mode was saved.
      w.find<QAbstractButton>("mode_byok")->click();
      // The surrounding spaces show what is trimmed and where: order and model lose them in the
      // settings file, the output folder keeps them because a path may contain them, and the keys
      // keep them in the entry but come back as "ok-1" and "gk-2".
      w.type("order", "  PT-ABCDEF1 ");
      w.type("model", " gemini-x ");
      w.type("output", " /srv/out 包 ");
      w.type("order_key", " ok-1 ");
      w.type("gemini_key", " gk-2 ");
      w.find<QAbstractButton>("remember")->click();
      w.click("save_settings");
      QCOMPARE(w.app.status.get(), kSavedRemembered);
      QCOMPARE(w.app.order_key.get(), std::string(" ok-1 "));  // the entries keep what was typed
    }
    const std::string settings = read_file(data / "settings.json");
    // Fixes the order of the fields and the two-space layout as well as the values, up to the
    // start of the form's own block.
    QVERIFY2(settings.starts_with("{\n  \"mode\": \"byok\",\n  \"order\": \"PT-ABCDEF1\",\n  \"model\": \"gemini-x\",\n"
                                  "  \"output\": \" /srv/out 包 \",\n  \"form\": {"),
             settings.c_str());
    // Neither key may appear in the plain settings file. The typed forms with spaces contain these
    // shorter strings, so an untrimmed key would be found too.
    QVERIFY(settings.find("ok-1") == std::string::npos && settings.find("gk-2") == std::string::npos);
    struct stat st {};
    QCOMPARE(::stat((data / "credentials.dpapi").c_str(), &st), 0);
    // The mask drops the file-type bits of st_mode and leaves the permissions: read and write for
    // the owner, nothing for others. The settings file is held to the same.
    QCOMPARE(st.st_mode & 0777, 0600u);
    QCOMPARE(::stat((data / "settings.json").c_str(), &st), 0);
    QCOMPARE(st.st_mode & 0777, 0600u);
    QVERIFY(read_file(data / "credentials.dpapi").find("ok-1") == std::string::npos);
    // No pending file may be left over once a save has gone through.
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
      // The box came back ticked, as just checked, so this click unticks it. The save that follows
      // has to delete the stored keys, not merely stop updating them.
      w.find<QAbstractButton>("remember")->click();
      w.click("save_settings");
      QCOMPARE(w.app.status.get(), kSavedSessionOnly);
    }
    QVERIFY(!std::filesystem::exists(data / "credentials.dpapi"));
    // The third start: no keys, the box unticked, and no warning, because an absent key file is a
    // normal state and not a failed load.
    Window w(data, server.get(), protection);
    QCOMPARE(w.app.order_key.get(), std::string());
    QCOMPARE(w.app.gemini_key.get(), std::string());
    QVERIFY(!w.app.remember.get());
    QVERIFY(w.dialogs.shown.empty());
  }

  // Saves a key properly first, so that a key file exists which a failed load could lose. The
  // settings file is then spoiled in different ways, with a new start for each.
  void unreadableSettingsWarnAndLoadNoKeys() {
    const auto data = dir->path() / "data";
    {
      Window w(data, server.get(), protection);
      w.type("order_key", "ok-1");
      w.find<QAbstractButton>("remember")->click();
      w.click("save_settings");
    }
    // Three kinds of unreadable settings: broken JSON, valid JSON that is a list instead of an
    // object, and an empty object behind a UTF-8 byte order mark. Each start has to give exactly
    // one warning and leave the key file alone, on which the following rounds depend.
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

  // Covers the protection failing at both moments: while saving, where the keys stay in the
  // entries and no key file appears, and while loading at the next start, where the existing file
  // has to survive.
  void keysThatCannotBeProtectedStaySessionOnly() {
    const auto data = dir->path() / "data";
    Window w(data, server.get(), protection);
    // Set only after the window is up, so that the failure falls on the save and not on the start.
    protection.refuse = true;
    w.type("order", "PT-ABCDEF1");
    w.type("order_key", "ok-1");
    w.find<QAbstractButton>("remember")->click();
    w.click("save_settings");
    // Restored before the comparisons, and needed for the second save further down, which has to
    // succeed.
    protection.refuse = false;
    QCOMPARE(w.dialogs.shown.back().kind, std::string("error"));
    QCOMPARE(w.dialogs.shown.back().title, std::string("Save / 保存"));
    // No keyring is not the seller's mistake: the box says so, and that the keys stay for now.
    QCOMPARE(w.dialogs.shown.back().text,
             std::string("No unlocked keyring (Secret Service) is available: the keys were not saved and stay for this "
                         "session only / 没有可用的已解锁密钥环（Secret Service）：密钥未保存，仅在本次使用。"));
    QVERIFY(read_file(data / "settings.json").find("PT-ABCDEF1") != std::string::npos);  // what was done stays
    QVERIFY(!std::filesystem::exists(data / "credentials.dpapi"));
    // The key is still in its entry, so the seller can go on working in this session although
    // nothing was stored.
    QCOMPARE(w.app.order_key.get(), std::string("ok-1"));

    // Saved keys while the keyring is locked at the next start: said so, and nothing is lost.
    w.click("save_settings");
    // The same entries are saved a second time with the protection working; now the key file
    // appears, which gives the locked start below something to fail on.
    QVERIFY(std::filesystem::exists(data / "credentials.dpapi"));
    protection.refuse = true;
    // Opened beside the first window on the same folder. The refusal covers only this constructor,
    // since the saved keys are read during it.
    Window locked(dir->path() / "data", server.get(), protection);
    protection.refuse = false;
    QCOMPARE(locked.dialogs.shown.at(0).title, std::string("Settings / 设置"));
    QCOMPARE(
        locked.dialogs.shown.at(0).text,
        std::string("Saved keys cannot be opened: no unlocked keyring (Secret Service) is available. Unlock it "
                    "and restart, or enter the keys again for this session / 无法打开已保存的密钥：没有可用的已解锁"
                    "密钥环（Secret Service）。请解锁后重启，或重新输入密钥（仅本次有效）。"));
    QCOMPARE(locked.app.order_key.get(), std::string());
    QVERIFY(std::filesystem::exists(data / "credentials.dpapi"));  // kept for a start with the keyring open
  }

  // Tries the connection test with good and bad entries, with server faults and with an own key,
  // then compares the counters that stand for spending. They are read before the first try and
  // after the last, so one check covers the whole series.
  void connectionTestReadsWithoutSpending() {
    Window w(dir->path() / "data", server.get(), protection);
    const Json before = server->stats();
    w.type("order", " PT-TEST-0001 ");
    w.type("order_key", test::kToken);
    w.click("test_connection");
    // The request runs while the event loop turns. QTRY_VERIFY keeps processing events until the
    // app is no longer busy, where a plain check would look before the answer could arrive.
    QTRY_VERIFY(!w.app.busy);
    // The expected number is read from the server because earlier tests share its 100 credits; a
    // fixed number would depend on which tests ran before.
    QCOMPARE(w.app.status.get(), "Connected / 已连接；credits remaining / 剩余额度: " +
                                     std::to_string(server->stats()["credits"][test::kOrder].get<int>()) +
                                     "；available / 服务可用: True");

    // An order ID of the wrong form gets its own message, different from the one for a wrong key
    // below, so the seller knows which entry to correct.
    w.type("order", "pt-bad");
    w.click("test_connection");
    QTRY_VERIFY(!w.app.busy);
    QCOMPARE(w.app.status.get(), std::string("Enter a valid image-pack order ID / 请输入商品图套餐订单号。"));

    w.type("order", "PT-TEST-0001");
    w.type("order_key", "wrong");
    w.click("test_connection");
    QTRY_VERIFY(!w.app.busy);
    QCOMPARE(w.app.status.get(), std::string("Check order ID and access key / 请检查订单号和访问密钥。"));

    // A test that fails names the connection, never tasks or billing: a test spends nothing.
    w.type("order_key", test::kToken);
    // The fault makes the server answer 502, and the message has to repeat that number. The next
    // fault sends HTML where the app expects data, which counts as an answer that cannot be read.
    server->faults(Json{{"status", 502}});
    w.click("test_connection");
    QTRY_VERIFY(!w.app.busy);
    QCOMPARE(w.app.status.get(), std::string("Connection test: the service answered with an error (502); try again "
                                             "later / 连接测试：服务出错（502），请稍后再试。"));
    server->faults(Json{{"body", "html"}});
    w.click("test_connection");
    QTRY_VERIFY(!w.app.busy);
    QCOMPARE(w.app.status.get(),
             std::string("Connection test: the image-pack service could not be reached or did not answer properly; "
                         "check the internet connection and test again / "
                         "连接测试：无法连接商品图服务或其回答无法读取，请检查网络后重试。"));
    // The fault has to go before the Gemini part, which talks to the same server.
    server->faults(Json::object());

    w.find<QAbstractButton>("mode_byok")->click();
    w.type("gemini_key", test::kGeminiKey);
    w.click("test_connection");
    // While it runs: the earlier result is gone and the button cannot start a second test.
    QCOMPARE(w.app.status.get(), std::string("Testing… / 正在测试…"));
    QVERIFY(!w.find<QPushButton>("test_connection")->isEnabled());
    // Calls the method directly because the disabled button can no longer be clicked. The method
    // has its own guard: it shows the Busy box and leaves the running test to finish.
    w.app.test_connection();  // reached another way while the first runs
    QCOMPARE(w.dialogs.shown.back().title, std::string("Busy / 处理中"));
    QTRY_VERIFY(!w.app.busy);
    QVERIFY(w.find<QPushButton>("test_connection")->isEnabled());
    QCOMPARE(w.app.status.get(), std::string("Key/model metadata accessible; generation and billing not tested / "
                                             "密钥可读取模型信息；未生图，未验证生图额度。"));
    const Json after = server->stats();
    // Compares the counters one by one, so a failure names the one that moved. Other counters are
    // left out, since a connection test does make requests.
    for (const char* counter : {"credits_reserved", "generate_calls", "uploads", "submissions"})
      QVERIFY2(after[counter] == before[counter], counter);
  }

  // Uses paths that do not exist: choosing only records and names the files. The fake file dialog
  // returns whatever its list holds.
  void choosingPhotosShowsTheirNamesAndRefusesMoreThanTen() {
    Window w(dir->path() / "data", server.get(), protection);
    w.dialogs.files = {"/photos/a.png", "/photos/b.jpg"};
    w.click("choose_files");
    QCOMPARE(w.dialogs.shown.back().text, std::string("Product images (*.png *.jpg *.jpeg *.webp)"));
    QCOMPARE(w.app.file_label->text(), QString::fromUtf8("2 image(s) / 张: a.png, b.jpg"));
    // The list still holds the first two paths, so eleven more make thirteen. The whole choice is
    // refused and the earlier two photos stay; it is not cut down to ten, unlike a drop, which
    // fills the free places.
    for (int i = 0; i < 11; ++i) w.dialogs.files << QString("/photos/%1.png").arg(i);
    w.click("choose_files");
    QCOMPARE(w.dialogs.shown.back().title, std::string("Batch / 批量"));
    QCOMPARE(w.dialogs.shown.back().text, std::string("Choose at most 10 images / 每批最多 10 张。"));
    QCOMPARE(w.app.files.size(), std::size_t{2});
    QCOMPARE(w.app.file_label->text(), QString::fromUtf8("2 image(s) / 张: a.png, b.jpg"));
    // An empty list is what the dialog returns on Cancel; the batch chosen before has to remain.
    w.dialogs.files.clear();  // cancelled
    w.click("choose_files");
    QCOMPARE(w.app.files.size(), std::size_t{2});
    w.dialogs.folder = "/srv/packs";
    w.click("choose_output");
    QCOMPARE(w.app.output.get(), std::string("/srv/packs"));
  }

  // Photos dropped on the Generate tab, as a seller drags them from a file manager: files and a
  // folder (its images), each shown with its facts or its refusal, one removed, the batch capped.
  void droppedPhotosShowAsThumbnailsThatCanBeRemoved() {
    // Has a picture's name but not its content, so the refusal must come from reading the file and
    // not from its ending.
    write_file(dir->path() / "notes.png", "not a picture at all");
    std::filesystem::create_directories(dir->path() / "more");
    // The folder holds an ending in capitals, which has to count as an image, and a text file,
    // which must not. "d.png" is then overwritten with a real picture, while "e.PNG" stays a
    // one-letter file: a folder's images are picked by name and judged afterwards.
    for (const char* name : {"d.png", "e.PNG", "readme.txt"}) write_file(dir->path() / "more" / name, "x");
    write_file(dir->path() / "more" / "d.png", encode_png(test::self_test_sample()));
    const std::filesystem::path a = photo_file("a.png"), b = photo_file("b.png");
    const std::filesystem::path data = dir->path() / "data";
    {
      Window w(data, server.get(), protection);
      // The strip has to be on the tab being shown, or isVisible() would be false for its tiles.
      w.app.tabs->setCurrentIndex(1);
      // Builds the data a file manager would send, with both file addresses and plain text, and
      // delivers the enter event before the drop. The enter has to be accepted, because Qt offers
      // a drop only to a target that took the enter.
      const auto drop = [&](QWidget* target, const std::vector<std::filesystem::path>& paths) {
        QMimeData mime;
        QList<QUrl> urls;
        for (const auto& p : paths) urls << QUrl::fromLocalFile(QString::fromStdString(p.string()));
        mime.setUrls(urls);
        // The text is there for the drop on the title entry: a line edit left to itself would
        // insert it, and the title is compared further down to show that it did not.
        mime.setText(urls.first().toString());
        QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(target, &enter);
        QVERIFY(enter.isAccepted());
        QDropEvent dropped(QPointF(5, 5), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(target, &dropped);
      };
      const auto names = [&] {
        QStringList out;
        for (const auto& f : w.app.files) out << QString::fromStdString(f.filename().string());
        return out;
      };
      // The photos join the batch in the order dropped, the unreadable one included: it is shown
      // with its reason instead of being left out silently.
      drop(w.app.workbench, {a, dir->path() / "notes.png", b});
      QCOMPARE(names(), (QStringList{"a.png", "notes.png", "b.png"}));
      // Facts and refusals appear only once the background check of each photo has ended, so the
      // labels must not be read before the count of running checks is zero.
      QTRY_COMPARE(w.app.photo_strip->checking(), 0);
      // Tiles are named after the file name with "photo_" in front. Once a tile is removed the
      // search gives null, which is how the removal is checked below.
      const auto tile = [&](const char* name) { return w.find<QFrame>((std::string("photo_") + name).c_str()); };
      // A tile added to the shown strip is shown, and placed, at a later turn of the event loop.
      QTRY_VERIFY(tile("a.png")->isVisible() && tile("notes.png")->isVisible());
      // Adding 512 before the division rounds to the nearest kilobyte: 1535 bytes give 1 and 1536
      // give 2. The megapixels are the sample's own size with one decimal.
      QCOMPARE(tile("a.png")->findChild<QLabel*>("photo_facts")->text(),
               QString::fromUtf8("%1 KB · %2 MP")
                   .arg((std::filesystem::file_size(a) + 512) / 1024)
                   .arg(test::self_test_sample().width * test::self_test_sample().height / 1e6, 0, 'f', 1));
      QVERIFY(!tile("a.png")->findChild<QLabel*>("photo_problem"));
      // The refusal Generate would give, on the photo itself, before anything is pressed.
      QCOMPARE(tile("notes.png")->findChild<QLabel*>("photo_problem")->text(),
               QString::fromUtf8("not a JPEG, PNG or WebP picture / 不是 JPEG、PNG 或 WebP 图片"));
      // Pressed as a button (a mouse event goes by position, which a busy machine may not have
      // laid out yet).
      tile("notes.png")->findChild<QToolButton*>("remove_photo")->click();
      QCOMPARE(names(), (QStringList{"a.png", "b.png"}));
      QVERIFY(!tile("notes.png"));
      QCOMPARE(w.app.file_label->text(), QString::fromUtf8("2 image(s) / 张: a.png, b.png"));

      // A folder adds its images; a photo already chosen is not added twice; dropped on an entry,
      // a file is a photo, not text for the entry.
      const QString title = w.find<QLineEdit>("title")->text();
      drop(w.find<QLineEdit>("title"), {dir->path() / "more", a});
      // The folder brings "d.png" and "e.PNG"; "readme.txt" is passed over and "a.png" is already
      // there. That leaves four photos, from which the next drop is counted.
      QCOMPARE(names(), (QStringList{"a.png", "b.png", "d.png", "e.PNG"}));
      QCOMPARE(w.find<QLineEdit>("title")->text(), title);
      std::vector<std::filesystem::path> many;
      for (int i = 0; i < 8; ++i) many.push_back(dir->path() / ("many-" + std::to_string(i) + ".png"));
      // Eight more on top of four would be twelve. Six fit, so "many-0" to "many-5" are taken and
      // the box reports two not added.
      drop(w.app.workbench, many);
      QCOMPARE(w.app.files.size(), std::size_t{10});
      QCOMPARE(w.dialogs.shown.back().text,
               std::string("At most 10 images per batch: 2 not added / 每批最多 10 张：2 张未添加。"));
      QTRY_COMPARE(w.app.photo_strip->checking(), 0);
      // These files were never written, so this also shows that a path to nothing gets a tile with
      // its own reason.
      QCOMPARE(tile("many-0.png")->findChild<QLabel*>("photo_problem")->text(),
               QString::fromUtf8("not found / 找不到该文件"));
      // Closes the app while the window still exists, as a seller would, so that the restart below
      // can only know the photo folder from the data folder.
      w.app.close();
    }
    // The chooser opens where the photos last came from, after a restart too.
    Window again(data, server.get(), protection);
    again.click("choose_files");
    // The last drop came from the test's own folder, not from "more" inside it, so that is where
    // the chooser has to open. The new window's file list is empty, so the chooser counts as
    // cancelled.
    QCOMPARE(again.dialogs.opened_in, QString::fromStdString(dir->path().string()));
  }

  // A phone's 24-megapixel JPEG and its HEIC photos are refused as they are, and the tile offers a
  // copy that fits; the copy joins the batch in the photo's place and is what the task records.
  void oversizedAndHeicPhotosAreOfferedACopyThatFits() {
    // Follows two photos from refusal to reduced copy to finished task. The copies have to take
    // the places of the originals in the batch, so the test looks at fixed positions: 0 for the
    // large JPEG and 1 for the HEIC photo.
    Window w(dir->path() / "data", server.get(), protection);
    w.app.tabs->setCurrentIndex(1);
    const std::filesystem::path big = dir->path() / "phone-24mp.jpg", heic = dir->path() / "phone.heic";
    // 6000 × 4000 is 24 million pixels, over the limit of 20 million. The single grey keeps the
    // file small, so it is refused for its pixels and not for its bytes.
    write_file(big, encode_jpeg(Image(6000, 4000, Rgba{150, 150, 150, 255})));
    const std::string heic_photo = test::heic_bytes(640, 480);
    std::vector<std::filesystem::path> photos{big};
    if (!heic_photo.empty()) {  // where the image library reads HEIF
      write_file(heic, heic_photo);
      photos.push_back(heic);
    }
    // The original's bytes are kept to show later that the reduction wrote a new file and left
    // this one as it was.
    const std::string before = read_file(big);
    w.app.add_photos(photos);
    QTRY_COMPARE_WITH_TIMEOUT(w.app.photo_strip->checking(), 0, 20000);
    const auto tile = [&](const std::filesystem::path& p) {
      return w.find<QFrame>(("photo_" + p.filename().string()).c_str());
    };
    QCOMPARE(tile(big)->findChild<QLabel*>("photo_problem")->text(),
             QString::fromUtf8("24.0 megapixels, over the 20-megapixel limit / 24.0 百万像素，超过 2000 万像素上限"));
    // The offer is a button inside the photo's own tile, so the search starts at the tile: with
    // two refused photos, the name alone would fit two buttons in the window.
    QPushButton* offer = tile(big)->findChild<QPushButton*>("reduce_photo");
    QCOMPARE(offer->text(), QString::fromUtf8("Use a reduced copy (20 MP)\n使用缩小副本"));
    QTest::mouseClick(offer, Qt::LeftButton);
    // The copy is made while the event loop turns; the path at this position changes only when it
    // is ready. Until then the batch still holds the original.
    QTRY_VERIFY_WITH_TIMEOUT(w.app.files.at(0) != big, 20000);
    const std::filesystem::path copy = w.app.files.at(0);
    QCOMPARE(copy.parent_path(), dir->path() / "data" / "reduced");
    QCOMPARE(read_file(big), before);  // the original is untouched
    if (!heic_photo.empty()) {
      QCOMPARE(tile(heic)->findChild<QLabel*>("photo_problem")->text(),
               QString::fromUtf8("HEIC/HEIF is not supported; use a JPEG copy / 不支持 HEIC/HEIF，请使用 JPEG 副本"));
      QTest::mouseClick(tile(heic)->findChild<QPushButton*>("reduce_photo"), Qt::LeftButton);
      QTRY_VERIFY_WITH_TIMEOUT(w.app.files.at(1).extension() == ".jpg", 20000);
    }
    // The copies are checked again like photos newly added, and only after that does an absent
    // problem label mean that they fit.
    QTRY_COMPARE_WITH_TIMEOUT(w.app.photo_strip->checking(), 0, 20000);
    for (const auto& photo : w.app.files) QVERIFY(!tile(photo)->findChild<QLabel*>("photo_problem"));

    // The task made from it records the copy and the copy's own hash.
    w.find<QAbstractButton>("mode_byok")->click();
    // Passes the batch's own list back in, so the reduced copies stay and only the text entries
    // and the two confirmations are filled.
    fill_form(w, w.app.files);
    w.type("gemini_key", test::kGeminiKey);
    w.dialogs.answers = {true};
    generate(w);
    QTRY_VERIFY_WITH_TIMEOUT(!w.app.busy, 60000);
    // The ledger lists the newest task first, so the last entry is the first photo of the batch,
    // the reduced JPEG.
    const Job job = w.app.ledger.get(w.app.ledger.recent().back().id);
    QCOMPARE(job.data.source, copy.string());
    QCOMPARE(job.data.source_hash, sha256_hex(read_file(copy)));
  }

  // A product photo too small for the pack is pointed out on its tile and again in the cost
  // question, before anything is paid.
  void aSmallProductIsPointedOutBeforePaying() {
    Window w(dir->path() / "data", server.get(), protection);
    w.app.tabs->setCurrentIndex(1);
    Image cut(300, 300, Rgba{0, 0, 0, 0});  // a cut-out product of 100 × 150 pixels
    // Paints rows 75 to 224 and columns 100 to 199, which gives 100 × 150 pixels. A pixel takes
    // four bytes: the fourth, its opacity, becomes 255 and the first, red, becomes 40. The rest
    // stays transparent.
    for (int y = 75; y < 225; ++y)
      for (int x = 100; x < 200; ++x) cut.row(y)[x * 4 + 3] = 255, cut.row(y)[x * 4] = 40;
    const std::filesystem::path small = dir->path() / "small.png";
    write_file(small, encode_png(cut));
    w.find<QAbstractButton>("mode_byok")->click();
    w.type("gemini_key", test::kGeminiKey);
    // The form is filled with an empty batch first and the photo added afterwards. fill_form()
    // writes the list directly, whereas add_photos() goes through the strip, whose tile this test
    // reads; the other way round the form would clear the photo.
    fill_form(w, {});
    w.app.add_photos({small});
    QTRY_COMPARE_WITH_TIMEOUT(w.app.photo_strip->checking(), 0, 20000);
    const QString warning = QString::fromUtf8(
        "the photo is small: results may look soft (enlarged 9.4×) / 图片较小：成品放大 9.4 倍，可能不够清晰");
    QLabel* note = w.find<QFrame>("photo_small.png")->findChild<QLabel*>("photo_warning");
    // The tile's texts are gathered only for the failure message, so that a failed run shows what
    // the tile said instead of the warning.
    QStringList labels;
    for (QLabel* l : w.find<QFrame>("photo_small.png")->findChildren<QLabel*>()) labels << l->text();
    QVERIFY2(note, qPrintable(labels.join(" | ")));
    QCOMPARE(note->text(), warning);
    // Declines the cost question. The warning must be the last part of its text, with the file
    // name in front, and no task may be stored.
    w.dialogs.answers = {false};
    generate(w);
    QCOMPARE(w.dialogs.shown.back().title, std::string("Confirm cost / 确认费用"));
    QVERIFY2(w.dialogs.shown.back().text.ends_with("\nCheck before paying / 付费前请检查：\n• small.png: " +
                                                   warning.toStdString()),
             w.dialogs.shown.back().text.c_str());
    QVERIFY(w.app.ledger.recent().empty());
  }

  // Takes a form that would pass, spoils one thing per case, and expects a single box with the
  // title for refusals. Neither the ledger nor the server's statistics may change in any case.
  void refusalsBeforeTheCostQuestionStoreAndSendNothing() {
    const auto photo = photo_file("photo.png");
    // One byte over the limit: 20 × 1024 × 1024 is 20,971,520. The expected text says 20.1 MB
    // because the size is rounded up; 20.0 MB would read as if the photo were within the limit.
    write_file(dir->path() / "big.png", std::string(20'971'521, 'x'));
    write_file(dir->path() / "notes.png", "not a picture at all");
    // The name serves as failure message and as the name of the data folder, the setup spoils the
    // filled form, and the text is how the box has to begin.
    struct Case {
      const char* name;
      std::function<void(Window&)> setup;
      std::string text;
    };
    // Some cases sit just beyond a rule: 81 characters against a limit of 80. Others pass the
    // simple rules and fail a later one: 60 wide letters are within that limit but too wide for
    // the caption. The output case asks for a folder below a regular file, which cannot be
    // created.
    const Case cases[] = {
        {"no photos", [](Window& w) { w.app.files.clear(); }, "Select product images first / 请先选择商品图。"},
        {"blank key", [](Window& w) { w.type("order_key", "   "); },
         kFixThese +
             "Order access key: empty; enter it on the Connection tab / 访问密钥：未填写，请在“连接与费用”页填写"},
        {"byok without its key",
         [](Window& w) {
           w.find<QAbstractButton>("mode_byok")->click();
           w.type("gemini_key", "");
         },
         kFixThese +
             "Gemini API key: empty; enter it on the Connection tab / 客户密钥：未填写，请在“连接与费用”页填写"},
        {"bad order ID", [](Window& w) { w.type("order", "PT-12"); },
         kFixThese + "Order ID: must be PT- and 6 to 60 letters, digits or hyphens / 订单号：须为 PT- 加 6 至 60 "
                     "位字母、数字或连字符"},
        {"title one over", [](Window& w) { w.type("title", QString(81, 'T')); },
         kFixThese + "Title: 81 characters, limit 80 / 标题：81 个字符，上限 80"},
        {"banned claim", [](Window& w) { w.type("title", "FDA approved travel bottle"); },
         "Blocked claims or competitor terms in the title (\"FDA approved\"). Change these words / "
         "标题含风险声明或竞品词（“FDA approved”），请修改这些词语。\n"},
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
         kFixThese + "Facts are accurate: not ticked / 确认商品信息真实：未勾选"},
        {"photo over 20 MB", [&](Window& w) { w.app.files.push_back(dir->path() / "big.png"); },
         kBadPhotos + "\n• big.png: 20.1 MB, over the 20 MB limit / 20.1 MB，超过 20 MB 上限"},
        {"not an image", [&](Window& w) { w.app.files.push_back(dir->path() / "notes.png"); },
         kBadPhotos + "\n• notes.png: not a JPEG, PNG or WebP picture / 不是 JPEG、PNG 或 WebP 图片"},
        {"output folder that cannot be made",
         [&](Window& w) { w.type("output", QString::fromStdString((dir->path() / "notes.png" / "packs").string())); },
         "The output folder cannot be written: " + (dir->path() / "notes.png" / "packs").string() +
             ". Choose another folder / 输出目录无法写入：" + (dir->path() / "notes.png" / "packs").string() +
             "，请选择其他目录。"},
    };
    const Json before = server->stats();
    for (const Case& c : cases) {
      // A data folder of its own per case keeps the ledgers apart, and a new window starts without
      // the entries of the case before.
      Window w(dir->path() / c.name, server.get(), protection);
      fill_form(w, {photo});
      // The setup has to come after the form is filled, or fill_form() would overwrite what it
      // spoiled; for "no confirmation" the click unticks a box that was just ticked.
      c.setup(w);
      generate(w);
      // Exactly one box means that no cost question followed or preceded the refusal.
      QVERIFY2(w.dialogs.shown.size() == 1, c.name);
      QCOMPARE(w.dialogs.shown[0].title, kCannotStart);
      // The box may go on with details (the blocked words' rules); what it opens with is fixed.
      QVERIFY2(w.dialogs.shown[0].text.starts_with(c.text), w.dialogs.shown[0].text.c_str());
      QVERIFY2(w.app.ledger.recent().empty(), c.name);
      QVERIFY(!w.app.busy);
    }
    // Compares the complete statistics and not single counters: a refusal must not show up on the
    // server in any way.
    QVERIFY(server->stats() == before);
  }

  // The fake dialogs have no answer prepared here, which counts as declining. The question's full
  // text is compared, so it also fixes how the pictures are counted.
  void cancelAtTheCostQuestionStoresNothing() {
    Window w(dir->path() / "data", server.get(), protection);
    fill_form(w, {photo_file("a.png"), photo_file("b.png"), photo_file("c.png")});
    // Without dimensions each of the four platforms loses one picture. That is why this question
    // counts 15 pictures per photo and the own-key batch below, with dimensions, counts 19.
    w.type("dimensions", "");
    // Read at run time because earlier tests may have spent credits of the same order.
    const std::string left = std::to_string(server->stats()["credits"][test::kOrder].get<int>());
    generate(w);
    QTRY_COMPARE(w.dialogs.shown.back().kind, std::string("ask"));
    QCOMPARE(w.dialogs.shown.back().title, std::string("Confirm cost / 确认费用"));
    // Four platforms: main, scene and features each, a banner on two and a social image on one.
    QCOMPARE(w.dialogs.shown.back().text,
             "Up to 3 image credits / 最多 3 个我方额度。\n"
             "3 photos × 4 platforms: 15 pictures per photo, 45 in all / 3 张图片 × 4 个平台：每张图片 15 张成品图，共 "
             "45 张。\n"
             "No dimensions typed: the pack has no dimensions picture / 未填写尺寸：图片包不含尺寸图。\n"
             "Credits left on the order: " +
                 left + " / 订单剩余额度：" + left +
                 "。\n"
                 "Same facts for every image. No automatic retries / 每张图共用相同事实，不自动重试。");
    QVERIFY(w.app.ledger.recent().empty());
    QVERIFY(!w.app.busy);
  }

  // Runs three photos to the end in cloud mode and checks the result from four sides: the ledger,
  // the files on disk, the server's counters and what the window shows.
  void cloudBatchOfThreeSpendsOneCreditPerTask() {
    Window w(dir->path() / "data", server.get(), protection);
    const Json before = server->stats();
    fill_form(w, {photo_file("a.png"), photo_file("b.png"), photo_file("c.png")});
    w.dialogs.answers = {true};
    generate(w);
    // Starting a batch moves the seller to the third tab, where the tasks are listed.
    QCOMPARE(w.app.tabs->currentIndex(), 2);
    QTRY_VERIFY_WITH_TIMEOUT(!w.app.busy, 60000);
    const std::vector<JobListing> tasks = w.app.ledger.recent();
    QCOMPARE(tasks.size(), std::size_t{3});
    for (const JobListing& t : tasks) {
      QCOMPARE(t.status, Status::Completed);
      QCOMPARE(t.note, std::string("Downloaded; review before publishing / 已下载，请人工复核。"));
      QVERIFY(std::filesystem::is_regular_file(std::filesystem::path(t.output) / "product-image-pack.zip"));
      // The stored task data must not contain the order's access key, which belongs only in the
      // entry or the protected file.
      QVERIFY(t.data.find(test::kToken) == std::string::npos);
    }
    const Json after = server->stats();
    // The counters carry over from earlier tests, so only the difference says what this batch
    // cost: three credits and three uploads for three photos.
    QCOMPARE(after["credits_reserved"].get<int>() - before["credits_reserved"].get<int>(), 3);
    QCOMPARE(after["uploads"].get<int>() - before["uploads"].get<int>(), 3);
    QCOMPARE(w.app.status.get(), std::string("3 done; review before publishing / 3 个完成，发布前请人工复核。"));
    QVERIFY(w.app.progress->isVisible());
    QVERIFY(w.app.progress->text().startsWith(QString::fromUtf8("Finished 3 of 3 / 已结束 3 个，共 3 个")));
    QCOMPARE(w.app.tasks.size(), std::size_t{3});
    // The batch's rows in the order its photos were given, each with its photo's small picture.
    for (int row = 0; row < 3; ++row) {
      // Indexing the literal "abc" by the row gives the expected letter: row 0 has to show
      // "a.png". The small picture arrives after the row itself, so it is waited for.
      QCOMPARE(w.app.tree->topLevelItem(row)->text(3), QString("abc"[row]) + ".png");
      QTRY_VERIFY(!w.app.tree->topLevelItem(row)->icon(3).isNull());
    }
  }

  // Covers the own-key path with its billing: two photos must lead to exactly two image requests.
  // It also watches the progress bar during the run and ends with a task that has no pack.
  void byokBatchOfTwoMakesOneImageRequestPerTask() {
    Window w(dir->path() / "data", server.get(), protection);
    const Json before = server->stats();
    w.find<QAbstractButton>("mode_byok")->click();
    fill_form(w, {photo_file("a.png"), photo_file("b.png")});
    w.type("gemini_key", QString(" ") + test::kGeminiKey);
    // An order ID left in the form from cloud use must not get into the data of an own-key task;
    // the odd value makes it easy to search for.
    w.type("order", "PT-NOT-FOR-BYOK");
    w.dialogs.answers = {true};
    // The progress bar as the seller sees it while the batch runs.
    QStringList lines;
    // Declared after the window and the list that its callback uses, so it is destroyed before
    // them and cannot fire on something gone.
    QTimer watch;
    // Notes each new text of the bar while it is visible. The timer gets its turn because the
    // waiting macros keep the event loop running; a text that stands for less than the 5 ms
    // interval may be missed, so only one line is looked for afterwards.
    QObject::connect(&watch, &QTimer::timeout, [&] {
      if (!w.app.progress->isVisible()) return;
      if (!lines.contains(w.app.progress->text())) lines << w.app.progress->text();
    });
    watch.start(5);
    generate(w);
    // Main, scene, features and dimensions for four platforms make 16, two banners and one social
    // image make 19, and two photos make 38. No credits are mentioned, since an own-key batch
    // spends none.
    QCOMPARE(
        w.dialogs.shown.back().text,
        std::string(
            "Up to 2 new Gemini image requests; billed by your provider / 最多 2 次新生图请求，由您的供应商计费。\n"
            "2 photos × 4 platforms: 19 pictures per photo, 38 in all / 2 张图片 × 4 个平台：每张图片 19 张成品图，共 "
            "38 张。\n"
            "Same facts for every image. No automatic retries / 每张图共用相同事实，不自动重试。"));
    QTRY_VERIFY_WITH_TIMEOUT(!w.app.busy, 60000);
    for (const JobListing& t : w.app.ledger.recent()) {
      QCOMPARE(t.status, Status::Completed);
      // The note has to report one request to the provider per task, which agrees with the
      // server's count of two for both.
      QVERIFY(t.note.find("provider attempts=1;") != std::string::npos);
      QVERIFY(t.data.find("PT-NOT-FOR-BYOK") == std::string::npos);
    }
    QCOMPARE(server->stats()["generate_calls"].get<int>() - before["generate_calls"].get<int>(), 2);
    // The bar keeps its final state once the batch has ended.
    QVERIFY(w.app.progress->isVisible());
    QCOMPARE(w.app.progress->value(), 2);
    QVERIFY(w.app.progress->text().startsWith(QString::fromUtf8("Finished 2 of 2")));
    QVERIFY2(
        std::any_of(lines.begin(), lines.end(),
                    [](const QString& l) { return l.startsWith(QString::fromUtf8("Task 2 of 2 / 第 2 个，共 2 个")); }),
        qPrintable(lines.join(" | ")));

    // A task without a pack shows that it has none.
    w.app.tree->setCurrentItem(w.app.tree->topLevelItem(0));
    // The 19 platform pictures and the cutout shared by all platforms make 20.
    QTRY_COMPARE(w.app.pack_view->pictures().size(), std::size_t{20});
    // Adds a task straight to the ledger, without running it, so it has no files. The window
    // learns of it only through refresh(), and as the newest task it then takes row 0.
    const std::string fresh =
        w.app.ledger.add(Mode::Byok, photo_file("c.png"), test_brief(), (dir->path() / "o").string());
    w.app.refresh();
    w.app.tree->setCurrentItem(w.app.tree->topLevelItem(0));
    QCOMPARE(w.app.selected()->id, fresh);
    QVERIFY(w.app.pack_view->pictures().empty());
    QVERIFY(w.find<QLabel>("pack_empty")->isVisible());
  }

  // The same facts made into a pack by the service and on this computer: the window shows the
  // same pictures for both, per platform, and the cloud task's folder holds them beside the ZIP.
  // Each opens at full size in the window and the arrow keys move through the pack.
  void finishedCloudAndLocalPacksShowTheSamePicturesInTheWindow() {
    // Makes the cloud pack first and the local one second from the same filled form. The newest
    // task stands on top, so the local pack is row 0 and the cloud pack row 1 for the rest of the
    // test.
    Window w(dir->path() / "data", server.get(), protection);
    fill_form(w, {photo_file("same.png")});
    w.dialogs.answers = {true};
    generate(w);
    QTRY_VERIFY_WITH_TIMEOUT(!w.app.busy, 60000);
    w.find<QAbstractButton>("mode_byok")->click();
    w.type("gemini_key", test::kGeminiKey);
    w.dialogs.answers = {true};
    generate(w);
    QTRY_VERIFY_WITH_TIMEOUT(!w.app.busy, 60000);
    QCOMPARE(w.app.tasks.at(0).mode, Mode::Byok);
    QCOMPARE(w.app.tasks.at(1).mode, Mode::Cloud);

    // What the seller sees of a pack: the platform pages and each picture's name, kind and size;
    // with `beside_zip`, each picture is also a file of the task's folder.
    const auto shown = [&](int row, bool beside_zip) {
      w.app.tree->setCurrentItem(w.app.tree->topLevelItem(row));
      const std::filesystem::path folder = w.app.selected()->output;
      QStringList seen;
      if (!QTest::qWaitFor([&] { return w.app.pack_view->pictures().size() == 20; }, 10000)) return seen;
      for (int page = 0; page < w.app.pack_view->pages()->count(); ++page)
        seen << w.app.pack_view->pages()->tabText(page);
      for (const PackPicture& p : w.app.pack_view->pictures()) {
        seen << QString("%1 %2 %3 %4x%5").arg(p.platform, p.name, p.kind).arg(p.size.width()).arg(p.size.height());
        // A picture without its file adds the word "missing", which makes the lists differ or
        // pushes the expected entries out of place.
        if (beside_zip && !std::filesystem::is_regular_file(folder / p.name.toStdString())) seen << "missing";
      }
      return seen;
    };
    const QStringList local = shown(0, true);
    const QStringList cloud = shown(1, true);
    QCOMPARE(cloud, local);
    // The first five entries are the page titles, and their numbers add up to the pack: 1 + 5 + 4
    // + 5 + 5 = 20. The sixth entry is therefore the first picture, the cutout.
    QCOMPARE(local.mid(0, 5), (QStringList{QString::fromUtf8("All platforms / 通用 (1)"), "Amazon (5)", "Temu (4)",
                                           "TikTok Shop (5)", QString::fromUtf8("Independent store / 独立站 (5)")}));
    QVERIFY2(local[5].startsWith("all product-cutout.png cutout "), qPrintable(local[5]));

    // The Amazon page: a click opens its features picture at full size, over the window.
    w.app.pack_view->pages()->setCurrentIndex(1);
    const std::vector<QToolButton*> amazon = w.app.pack_view->tiles(1);
    QCOMPARE(amazon.size(), std::size_t{5});
    QCOMPARE(amazon.at(2)->objectName(), QString("pic_amazon-features.jpg"));
    // Picture 3 of the pack is tile 2 of this page, because the cutout on the first page comes
    // before Amazon's pictures in the full list.
    QVERIFY2(amazon.at(2)->text().endsWith(
                 QString::fromUtf8("\n1600×1600 · %1 KB").arg(kilobytes(w.app.pack_view->pictures().at(3)))),
             qPrintable(amazon.at(2)->text()));
    QTest::mouseClick(amazon.at(2), Qt::LeftButton);
    PictureViewer* viewer = w.app.viewer;
    QVERIFY(viewer->isVisible());
    // The viewer lies over the whole window and is no window of its own.
    QCOMPARE(viewer->geometry(), w.root.rect());
    QCOMPARE(viewer->current()->name, QString("amazon-features.jpg"));
    // The caption and position are there at once, but the full-size picture is loaded meanwhile,
    // so it has to be waited for before its size is compared.
    QTRY_VERIFY(!viewer->picture().isNull());
    QCOMPARE(viewer->picture().size(), viewer->current()->size);
    QVERIFY(w.find<QLabel>("viewer_caption")->text().contains("amazon-features.jpg"));
    // The keys move through the whole pack, not only the page it was opened from. From picture 3,
    // one step right gives 4, and four steps left pass 3, 2 and 1 and end at 0, the cutout.
    QTest::keyClick(viewer, Qt::Key_Right);
    QCOMPARE(viewer->current()->name, QString("amazon-dimensions.jpg"));
    QTest::keyClick(viewer, Qt::Key_Left);
    QTest::keyClick(viewer, Qt::Key_Left);
    QTest::keyClick(viewer, Qt::Key_Left);
    QTest::keyClick(viewer, Qt::Key_Left);
    QCOMPARE(viewer->current()->name, QString("product-cutout.png"));
    QTest::keyClick(viewer, Qt::Key_Left);  // from the first picture to the last
    QCOMPARE(viewer->index(), std::size_t{19});
    QTRY_VERIFY(!viewer->picture().isNull());
    QCOMPARE(viewer->picture().size(), viewer->current()->size);
    // A click on the picture shows it pixel for pixel; another fits it to the window again.
    QLabel* canvas = w.find<QLabel>("viewer_canvas");
    // Each click on the picture switches between the two sizes. At actual size the shown pixmap
    // equals the loaded picture; fitted, it may not be wider than the window.
    QTest::mouseClick(canvas, Qt::LeftButton);
    QVERIFY(viewer->actual_size());
    QCOMPARE(canvas->pixmap().size(), viewer->picture().size());
    QTest::mouseClick(canvas, Qt::LeftButton);
    QVERIFY(!viewer->actual_size());
    QVERIFY(canvas->pixmap().width() <= w.root.width());
    QTest::keyClick(viewer, Qt::Key_Escape);
    QVERIFY(!viewer->isVisible());

    // A cloud task downloaded before packs were unpacked has only its ZIP: the same pictures show.
    const std::filesystem::path cloud_folder = w.app.ledger.get(w.app.tasks.at(1).id).output;
    // Removes the unpacked pictures and leaves the ZIP, which has to be enough to show the pack.
    for (const auto& entry : std::filesystem::directory_iterator(cloud_folder))
      if (entry.path().filename() != "product-image-pack.zip") std::filesystem::remove(entry.path());
    // Selects the other task first, so that choosing row 1 again is a real change and the folder
    // is read anew in its present state.
    w.app.tree->setCurrentItem(w.app.tree->topLevelItem(0));
    // Called without the check for files beside the ZIP, since they have just been removed; the
    // names, kinds and sizes still have to equal the local pack's.
    QCOMPARE(shown(1, false), local);
    QTest::mouseClick(w.app.pack_view->tiles(0).at(0), Qt::LeftButton);
    QTRY_VERIFY(!viewer->picture().isNull());
    QCOMPARE(viewer->current()->name, QString("product-cutout.png"));
  }

  // A seller who works in another window while a batch runs is told when it ends; one who watches
  // the window is not disturbed.
  void aBatchEndingOutOfSightIsNotified() {
    // Runs the same batch twice, once with the window active and once minimized, and looks for the
    // notification in the list of recorded dialogs.
    Window w(dir->path() / "data", server.get(), protection);
    fill_form(w, {photo_file("a.png")});
    const auto run = [&] {
      w.dialogs.answers = {true};
      generate(w);
      QTRY_VERIFY_WITH_TIMEOUT(!w.app.busy, 60000);
    };
    w.root.activateWindow();
    // The result depends on the window being active, which the desktop grants with a delay;
    // starting before that would test the wrong case.
    QVERIFY(QTest::qWaitForWindowActive(&w.root));
    run();
    // Searches the whole list and not only its last entry, because the cost question is recorded
    // there as well.
    QVERIFY(
        std::none_of(w.dialogs.shown.begin(), w.dialogs.shown.end(), [](const auto& s) { return s.kind == "notify"; }));
    w.root.showMinimized();
    run();
    // The notification has to be the last thing recorded, and its text is the same as the status
    // line, so the two cannot tell different results.
    QCOMPARE(w.dialogs.shown.back().kind, std::string("notify"));
    QCOMPARE(w.dialogs.shown.back().title, std::string("Pictora: batch ended / 批次已结束"));
    QCOMPARE(w.dialogs.shown.back().text, w.app.status.get());
    QCOMPARE(w.dialogs.shown.back().text,
             std::string("1 done; review before publishing / 1 个完成，发布前请人工复核。"));
  }

  // Pauses while the first of three tasks is waiting for the service, then resumes them together.
  // The first has already been ordered by then, so only the other two may cost a credit.
  void pauseDuringTheFirstTaskLeavesTheOthersReady() {
    Window w(dir->path() / "data", server.get(), protection);
    server->faults(Json{{"job_ms", 3000}});  // the first job stays queued while the run polls
    fill_form(w, {photo_file("a.png"), photo_file("b.png"), photo_file("c.png")});
    w.dialogs.answers = {true};
    generate(w);
    // This status appears once the first job is with the service and the run is polling. A pause
    // before that point would leave the first task without an order, and the numbers below would
    // not hold.
    QTRY_VERIFY_WITH_TIMEOUT(w.app.status.get().starts_with("Waiting for the service / 等待云端服务: "), 20000);
    // The row of the task being worked on says so while it runs.
    QCOMPARE(w.app.tree->topLevelItem(0)->text(1), QString::fromUtf8("running / 处理中"));  // first of its batch
    w.app.pause();
    QTRY_VERIFY_WITH_TIMEOUT(!w.app.busy, 20000);
    // The three left to do are the interrupted task, now Paused, and the two that never started
    // and are still Ready.
    QCOMPARE(w.app.status.get(), std::string("Paused: 3 tasks left to do; Resume selected, or Resume all ready / "
                                             "已暂停：3 个任务待继续；可继续所选任务，或全部继续。"));
    QVERIFY(w.find<QPushButton>("tasks_link")->isVisible());
    std::vector<JobListing> tasks = w.app.ledger.recent();
    std::reverse(tasks.begin(), tasks.end());  // oldest first: the photo order
    QCOMPARE(tasks[0].status, Status::Paused);
    QCOMPARE(tasks[1].status, Status::Ready);
    QCOMPARE(tasks[2].status, Status::Ready);

    // All three go on at once; the first, already ordered, is only collected.
    server->faults(Json{{"job_ms", 50}});
    // Taken after the first task's credit was reserved. The difference at the end therefore covers
    // only the resumed run: two credits for three completed tasks.
    const Json before = server->stats();
    w.dialogs.answers = {true};
    w.click("resume_all");
    QCOMPARE(w.dialogs.shown.back().title, std::string("Resume all ready / 全部继续"));
    QCOMPARE(w.dialogs.shown.back().text,
             std::string("Resume 3 cloud tasks: up to 2 image credits; 1 already ordered are only collected / "
                         "继续 3 个云端任务：最多 2 个额度；其中 1 个已下单，仅下载。"));
    QTRY_VERIFY_WITH_TIMEOUT(!w.app.busy, 60000);
    for (const JobListing& t : w.app.ledger.recent()) QCOMPARE(t.status, Status::Completed);
    QCOMPARE(server->stats()["credits_reserved"].get<int>() - before["credits_reserved"].get<int>(), 2);
  }

  // Fills a ledger with 600 tasks before the window opens. The limit of 500 then has to drop the
  // oldest hundred: the first row is "Bottle 599" and the last "Bottle 100".
  void taskListShowsTheNewestFiveHundredAndKeepsTheSelection() {
    const auto data = dir->path() / "data";
    {
      // The ledger lives only in this block, so it is closed before the window opens the same
      // folder.
      const Ledger ledger(data);
      const std::string photo = photo_file("a.png").string();
      for (int i = 0; i < 600; ++i) {
        Json brief = test_brief();
        brief["title"] = "Bottle " + std::to_string(i);
        const std::string id = ledger.add(Mode::Byok, photo, brief, (dir->path() / "out").string());
        // Distinct creation times, oldest first.
        test::LedgerAccess::db(ledger, true, [&](SqliteDb& conn) {
          // Writes the time directly because tasks added in a quick loop could get times too close
          // to tell apart. The values run from 1000 to 1599 seconds after the start of 1970, which
          // also explains the date expected in the list.
          Statement(conn.get(), "UPDATE jobs SET created = ? WHERE id = ?").bind(1, 1000.0 + i).bind(2, id).step();
        });
      }
    }
    Window w(data, server.get(), protection);
    QCOMPARE(w.app.tree->topLevelItemCount(), 500);
    QCOMPARE(w.app.tree->topLevelItem(0)->text(2), QString("Bottle 599"));
    QCOMPARE(w.app.tree->topLevelItem(499)->text(2), QString("Bottle 100"));
    QCOMPARE(w.app.tree->topLevelItem(0)->text(0), QString::fromUtf8("byok / 自有 API"));
    QCOMPARE(w.app.tree->topLevelItem(0)->text(1), QString::fromUtf8("ready / 待处理"));
    QCOMPARE(w.app.tree->topLevelItem(0)->text(3), QString("a.png"));
    QVERIFY(w.app.tree->topLevelItem(0)->text(4).startsWith("1970-01-01"));  // the creation time set below
    QCOMPARE(w.app.tree->headerItem()->text(1), QString::fromUtf8("Status / 状态"));

    w.app.tree->setCurrentItem(w.app.tree->topLevelItem(3));
    // The task's ID is stored as hidden data in the first column, so a row can be traced to its
    // task without relying on visible text.
    const std::string id = w.app.tree->topLevelItem(3)->data(0, Qt::UserRole).toString().toStdString();
    QCOMPARE(w.app.detail->toPlainText().toStdString(), id + "\n\nOutput / 输出: " + w.app.ledger.get(id).output +
                                                            "\nCloud ID: — | BYOK request attempts / 请求次数: 0");
    // Changes the task behind the window's back; the new status shows only after refresh, and the
    // selection has to stay on the same ID although the rows are rebuilt. Only the named fields
    // are given to the update.
    w.app.ledger.update(id, {.note = "Needs a look", .status = Status::Attention});
    w.click("refresh");
    QCOMPARE(w.app.selected()->id, id);
    QCOMPARE(w.app.tree->currentItem()->text(1), QString::fromUtf8("attention / 需处理"));
    // The list by status.
    w.find<QComboBox>("status_filter")->setCurrentIndex(4);  // attention
    int shown = 0;
    // Filtering hides rows and keeps them in the tree, so the rows have to be counted by
    // visibility; topLevelItemCount() would still include the hidden ones.
    for (int i = 0; i < w.app.tree->topLevelItemCount(); ++i) shown += !w.app.tree->topLevelItem(i)->isHidden();
    QCOMPARE(shown, 1);
    QCOMPARE(w.app.selected()->id, id);
    QVERIFY(w.app.detail->toPlainText().contains("\nNeeds a look\n"));
  }

  // Puts one cloud task and one own-key task side by side and tries to resume each with wrong,
  // blank and right entries. What decides is the mode and order stored with the task, not what the
  // Connection tab happens to show.
  void resumeChecksTheTasksOwnOrderKeyAndMode() {
    Window w(dir->path() / "data", server.get(), protection);
    const std::string photo = photo_file("a.png").string();
    const std::string out = (dir->path() / "out").string();
    const std::string cloud_id = w.app.ledger.add(Mode::Cloud, photo, test_brief(), out, "PT-TEST-0001");
    const std::string byok_id = w.app.ledger.add(Mode::Byok, photo, test_brief(), out);
    w.app.refresh();
    // Finds the row by the stored task ID, because row numbers depend on the order in which the
    // tasks are listed.
    const auto select = [&](const std::string& id) {
      for (int i = 0; i < w.app.tree->topLevelItemCount(); ++i)
        if (w.app.tree->topLevelItem(i)->data(0, Qt::UserRole).toString().toStdString() == id)
          w.app.tree->setCurrentItem(w.app.tree->topLevelItem(i));
    };
    // Returns a copy of the last recorded dialog, so the result stays valid when another dialog is
    // added to the list.
    const auto last = [&] { return w.dialogs.shown.back(); };

    w.click("resume");  // nothing selected: nothing happens
    QVERIFY(w.dialogs.shown.empty());
    select(cloud_id);
    // A valid-looking ID that is not this task's: its pack was ordered under another one, so the
    // resume is refused before the key is looked at.
    w.type("order", "PT-OTHER-0002");
    w.click("resume");
    QCOMPARE(last().title, std::string("Resume / 继续"));
    QCOMPARE(last().text,
             std::string("Enter this job's original order ID and key / 请先填写本任务原订单号及访问密钥。"));
    // Spaces around the order ID are ignored, so the order now fits; a key made only of spaces
    // counts as empty, and the message changes to ask for the key.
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
    // Declining has to leave the task as it was: still Ready and nothing running. The same click
    // with a yes afterwards then completes it.
    w.dialogs.answers = {false};
    w.click("resume");
    QCOMPARE(last().kind, std::string("ask"));
    QCOMPARE(last().title, std::string("BYOK resume / 继续自有 API 任务"));
    QCOMPARE(
        last().text,
        std::string(
            "No saved scene: one new billable image request will be made. Earlier requests: 0; check your "
            "provider's bill first / 无缓存场景：将发起一次可能计费的生图请求。此前请求次数：0，请先核查供应商账单。"));
    QVERIFY(!w.app.busy);
    QCOMPARE(w.app.ledger.get(byok_id).status, Status::Ready);
    w.dialogs.answers = {true};
    w.click("resume");
    QCOMPARE(w.app.tabs->currentIndex(), 2);
    QTRY_VERIFY_WITH_TIMEOUT(!w.app.busy, 60000);
    QCOMPARE(w.app.ledger.get(byok_id).status, Status::Completed);
    QCOMPARE(w.app.tree->currentItem()->text(1), QString::fromUtf8("completed / 已完成"));

    // A completed task only opens its folder; once the folder is gone, the box says so.
    const std::size_t shown = w.dialogs.shown.size();
    w.click("resume");
    QCOMPARE(w.dialogs.shown.size(), shown + 1);
    QCOMPARE(last().kind, std::string("open_folder"));
    QCOMPARE(last().text, w.app.ledger.get(byok_id).output);
    // With the folder deleted, the same click has to explain itself instead of asking the desktop
    // to open a path that is not there.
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

  // Breaks a cloud task after its credit was spent and a local task after its image request was
  // made, then resumes both. The counters span all four runs and may show only one credit, one
  // submission and one image request.
  void resumedTasksCompleteWithoutPayingTwice() {
    Window w(dir->path() / "data", server.get(), protection);
    const Json before = server->stats();
    // A cloud task whose pack download breaks off, and a local one whose pack cannot be saved
    // after its one image request.
    server->faults(Json{{"body", "truncate"}, {"times", 1}, {"path", "/files/product-image-pack.zip"}});
    fill_form(w, {photo_file("a.png")});
    w.dialogs.answers = {true, true};
    generate(w);
    QTRY_VERIFY_WITH_TIMEOUT(!w.app.busy, 60000);
    const std::string cloud_id = w.app.tasks.at(0).id;
    QCOMPARE(w.app.ledger.get(cloud_id).status, Status::Attention);

    w.find<QAbstractButton>("mode_byok")->click();
    w.type("gemini_key", test::kGeminiKey);
    w.dialogs.answers = {true};
    generate(w);
    const std::string byok_id = w.app.ledger.recent().at(0).id;
    const std::filesystem::path byok_folder = w.app.ledger.get(byok_id).output;
    // A folder standing where the ZIP should be written makes the save fail. It is created right
    // after the start, while the batch is still running, because the task's folder is known only
    // once the task exists.
    std::filesystem::create_directories(byok_folder / "product-image-pack.zip");  // the pack cannot be written
    QTRY_VERIFY_WITH_TIMEOUT(!w.app.busy, 60000);
    QCOMPARE(w.app.ledger.get(byok_id).status, Status::Attention);
    // The paid scene was saved before the pack failed. This file is what lets the resume do
    // without a second image request.
    QVERIFY(std::filesystem::exists(byok_folder / "cached-background.png"));
    // Clears the obstacle so that the resume can write the ZIP; plain remove() is enough because
    // the folder is empty.
    std::filesystem::remove(byok_folder / "product-image-pack.zip");

    for (const std::string& id : {cloud_id, byok_id}) {
      for (int i = 0; i < w.app.tree->topLevelItemCount(); ++i)
        if (w.app.tree->topLevelItem(i)->data(0, Qt::UserRole).toString().toStdString() == id)
          w.app.tree->setCurrentItem(w.app.tree->topLevelItem(i));
      w.dialogs.answers = {true};
      w.click("resume");
      if (id == byok_id)  // its one request is paid and its scene saved: the question says so
        QCOMPARE(w.dialogs.shown.back().text,
                 std::string("A saved scene exists: no new image request will be made. Earlier requests: 1 / "
                             "已有缓存场景：不会发起新的生图请求。此前请求次数：1。"));
      QTRY_VERIFY_WITH_TIMEOUT(!w.app.busy, 60000);
      QCOMPARE(w.app.ledger.get(id).status, Status::Completed);
    }
    // Still one attempt in the task's own record after two runs, in agreement with the server's
    // count below.
    QCOMPARE(w.app.ledger.get(byok_id).data.call_attempts, 1);
    const Json after = server->stats();
    QCOMPARE(after["credits_reserved"].get<int>() - before["credits_reserved"].get<int>(), 1);
    QCOMPARE(after["submissions"].get<int>() - before["submissions"].get<int>(), 1);
    QCOMPARE(after["generate_calls"].get<int>() - before["generate_calls"].get<int>(), 1);
  }

  // Generate checks the photos off the window thread: the window keeps handling its events and
  // counts the photos in the status line. What the checks read is what the task stores, so a
  // photo changed while the seller reads the cost question is refused before anything is paid.
  void photoChecksLeaveTheWindowFreeAndAChangedPhotoIsNotPaidFor() {
    // The photos are made large so that checking them takes time to observe. A timer then shows
    // that the window thread keeps running, and a hook changes one photo while the cost question
    // is open.
    Window w(dir->path() / "data", server.get(), protection);
    const Json before = server->stats();
    std::vector<std::filesystem::path> photos;
    for (int i = 0; i < 3; ++i) {
      Image noisy(2400, 1600);
      // A different start value per photo gives three different pictures, so each has a hash of
      // its own.
      std::uint32_t seed = 7u + static_cast<std::uint32_t>(i);
      for (int y = 0; y < noisy.height; ++y)
        for (int x = 0; x < noisy.width * 4; ++x)
          noisy.row(y)[x] = (x % 4 == 3) ? 255 : (seed = seed * 1664525u + 1013904223u) >> 24;
      photos.push_back(dir->path() / ("noisy-" + std::to_string(i) + ".png"));
      write_file(photos.back(), encode_png(noisy));
    }
    w.find<QAbstractButton>("mode_byok")->click();
    fill_form(w, photos);
    w.type("gemini_key", test::kGeminiKey);
    QStringList seen;  // the status line, as often as the window thread is free to look
    QTimer watch;
    // Runs on the window thread, so each line it collects is proof that the thread was free during
    // the checks. Repeated texts are kept once.
    QObject::connect(&watch, &QTimer::timeout, [&] {
      const QString now = w.find<QLabel>("status")->text();
      if (now.startsWith(QString::fromUtf8("Checking photos… ")) && !seen.contains(now)) seen << now;
    });
    watch.start(1);
    w.dialogs.answers = {true};
    // Replaces the second photo with a valid but different picture after the checks have read it
    // and before the answer is given. It would pass a new check, so only the comparison with the
    // stored hash can reveal the change.
    w.dialogs.while_asked = [&] { write_file(photos[1], encode_png(test::self_test_sample())); };
    generate(w);
    watch.stop();
    // An empty list would mean that the checks held up the window from start to end.
    QVERIFY2(!seen.isEmpty(), "the window thread never ran during the checks");
    QCOMPARE(seen.front(), QString::fromUtf8("Checking photos… 1 of 3 / 正在检查图片… 第 1 张，共 3 张"));
    QCOMPARE(w.dialogs.shown.back().title, std::string("Confirm cost / 确认费用"));
    QTRY_VERIFY_WITH_TIMEOUT(!w.app.busy, 60000);
    for (std::size_t i = 0; i < photos.size(); ++i) {
      // Looks up each photo's task by its source path, since the list's order is not the photos'
      // order. The ledger holds the canonical path, so the test's path is resolved the same way
      // before comparing.
      const auto task = std::find_if(w.app.tasks.begin(), w.app.tasks.end(), [&](const JobListing& t) {
        return w.app.ledger.get(t.id).data.source == std::filesystem::canonical(photos[i]).string();
      });
      // Has to come before the task is used: without a match, find_if gives the end of the list.
      QVERIFY(task != w.app.tasks.end());
      QCOMPARE(task->status, i == 1 ? Status::Attention : Status::Completed);
      if (i == 1) QCOMPARE(task->note, std::string("Source changed. Create a new task / 原图已改变，请新建任务。"));
      if (i != 1) QCOMPARE(w.app.ledger.get(task->id).data.source_hash, sha256_hex(read_file(photos[i])));
    }
    // Three photos but two requests: the changed one was stopped before its request was made.
    QCOMPARE(server->stats()["generate_calls"].get<int>() - before["generate_calls"].get<int>(), 2);
  }

  // A batch lets go of the segmentation model's session when it ends; the next batch makes it
  // again and cuts the product out as the first did.
  void theModelIsLetGoAfterABatchAndTheNextCutsOutTheSame() {
    // Runs the same opaque photo through two batches in one window. Equal output from both shows
    // that a newly made session cuts out like the first.
    Window w(dir->path() / "data", server.get(), protection);
    Image photo(480, 360, Rgba{236, 236, 238, 255});  // opaque: the model decides the product
    // Paints rows 90 to 269 and columns 160 to 319 by lowering red to 30 and green to 70. Blue
    // keeps its 238, so a strong blue block of 160 × 180 pixels stands on a pale ground.
    for (int y = 90; y < 270; ++y)
      for (int x = 160; x < 320; ++x) photo.row(y)[x * 4] = 30, photo.row(y)[x * 4 + 1] = 70;
    const std::filesystem::path file = dir->path() / "opaque.png";
    write_file(file, encode_png(photo));
    w.find<QAbstractButton>("mode_byok")->click();
    fill_form(w, {file});
    w.type("gemini_key", test::kGeminiKey);
    std::vector<std::string> mains;
    for (int round = 0; round < 2; ++round) {
      w.dialogs.answers = {true};
      generate(w);
      QTRY_VERIFY_WITH_TIMEOUT(!w.app.busy, 60000);
      // Checked as soon as the app is no longer busy: the session must already be released at that
      // moment, not some time later.
      QVERIFY(!cutout_session_held());
      const JobListing& newest = w.app.tasks.front();
      QCOMPARE(newest.status, Status::Completed);
      const std::filesystem::path main = std::filesystem::path(newest.output) / "amazon-main.jpg";
      QVERIFY2(std::filesystem::is_regular_file(main), main.c_str());
      mains.push_back(read_file(main));
    }
    // Compares the two JPEG files byte for byte, which is stricter than comparing how they look.
    QVERIFY(mains[0] == mains[1]);
  }

  // The Tasks tab reads only what a pack holds, however a planted or damaged folder or ZIP lies:
  // the pack's own picture names, once each, regular files only (a link is not followed, a named
  // pipe not waited on), and no member inflated beyond what a pack's picture can be.
  void aPackPreviewReadsOnlyThePacksOwnFiles() {
    // Builds one folder with misleading entries and one ZIP with an oversized member, then reads
    // both in child processes. The good picture is in the folder too, so the reader has to pick it
    // out and not simply refuse everything.
    const std::filesystem::path folder = dir->path() / "planted", elsewhere = dir->path() / "private.jpg";
    std::filesystem::create_directories(folder);
    const std::string picture = encode_jpeg(Image(40, 30, Rgba{200, 40, 40, 255}));
    write_file(folder / "amazon-main.jpg", picture);
    write_file(elsewhere, picture);
    std::filesystem::create_symlink(elsewhere, folder / "temu-main.jpg");
    // Opening a named pipe for reading waits until somebody writes to it, and nobody does here. A
    // reader that does not look at the file type first would hang.
    QCOMPARE(::mkfifo((folder / "tiktok-main.jpg").c_str(), 0600), 0);
    write_file(folder / "notes.jpg", picture);  // a picture's name, not one of the pack's
    Json outputs = Json::array();
    // In turn: the link to a picture outside the folder, the pipe, a picture whose name is not one
    // of the pack's, and a path leading out of the folder.
    for (const char* name : {"temu-main.jpg", "tiktok-main.jpg", "notes.jpg", "../private.jpg"})
      outputs.push_back({{"name", name}});
    // Lists the one good name 20,000 times; it still has to come out as a single picture.
    for (int i = 0; i < 20000; ++i) outputs.push_back({{"name", "amazon-main.jpg"}});
    write_file(folder / "manifest.json", dump_json(Json{{"outputs", outputs}}, JsonLayout::OneLine));

    // A ZIP whose one picture inflates to 200 MB of nothing.
    const std::filesystem::path bomb = dir->path() / "bomb";
    std::filesystem::create_directories(bomb);
    {
      // 200 × 1024 × 1024 zero bytes, which compress to very little. The enclosing block frees
      // them before the children are started, so they do not weigh on the memory measured there.
      const std::string nothing(200u << 20, '\0');
      const std::string manifest = R"({"outputs": [{"name": "amazon-main.jpg"}]})";
      write_zip(bomb / "product-image-pack.zip", {{"manifest.json", manifest}, {"amazon-main.jpg", nothing}});
    }

    // Each in a child of its own: a wait on the pipe ends it, and its memory is its own to measure.
    const auto in_child = [](const std::function<int()>& body) {
      const pid_t pid = ::fork();
      if (pid == 0) {
        ::alarm(20);
        // _Exit ends the child without running destructors or exit handlers, so its copies of the
        // server and application objects are not torn down there.
        std::_Exit(body());
      }
      int status = 0;
      ::waitpid(pid, &status, 0);
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    };
    QCOMPARE(in_child([&] {
               const std::vector<PackPicture> shown = pack_pictures(folder, 64);
               // Success needs both the right count and the right name, so neither an empty result
               // nor the wrong picture passes.
               return shown.size() == 1 && shown[0].name == "amazon-main.jpg" ? 0 : 1;
             }),
             0);
    // Asks for the linked picture by name as well, because reading a single picture is a separate
    // call from listing the pack.
    QCOMPARE(in_child([&] { return pack_picture(folder, "temu-main.jpg").isNull() ? 0 : 1; }), 0);
    // The child's peak memory growth in MB while `refused` runs, or 200 when it showed something.
    const auto grown_mb = [](const std::function<bool()>& refused) {
      // On Linux, writing 5 to this file resets the process's recorded memory peak to its present
      // use. Without it, the peak could include what was used before the measured call.
      std::ofstream("/proc/self/clear_refs") << "5";
      const auto peak = [] {
        std::ifstream status("/proc/self/status");
        // The line gives the peak in kilobytes. Cutting its first six characters removes "VmHWM:",
        // std::stol skips the blanks, and the division turns it into megabytes.
        for (std::string line; std::getline(status, line);)
          if (line.starts_with("VmHWM:")) return std::stol(line.substr(6)) / 1024;
        return 0L;
      };
      const long before = peak();
      if (!refused()) return 200;
      // Capped at 100 because an exit code keeps only eight bits: a growth of 256 MB would
      // otherwise arrive as 0 and pass. Growth of 200 MB is reported as 100 and fails the limit of
      // 50.
      return static_cast<int>(std::min(peak() - before, 100L));
    };
    // Both ways into the ZIP are measured, listing and reading one picture. The limit also catches
    // the 200 for a picture shown and the 142 of a timeout.
    QVERIFY(in_child([&] { return grown_mb([&] { return pack_pictures(bomb, 64).empty(); }); }) < 50);
    QVERIFY(in_child([&] { return grown_mb([&] { return pack_picture(bomb, "amazon-main.jpg").isNull(); }); }) < 50);
  }

  // Mixes one good photo with four bad ones, each bad for a different reason. The box has to name
  // the four in the batch's order and leave out the good one.
  void everyBadPhotoIsNamedWithItsReasonAtOnce() {
    Window w(dir->path() / "data", server.get(), protection);
    const Json before = server->stats();
    write_file(dir->path() / "notes.jpg", "not a picture, only a name");
    write_file(dir->path() / "empty.png", "");
    const std::string png = encode_png(test::self_test_sample());
    // The first half of a real PNG: it starts like a valid picture, so it must be reported as
    // damaged and not as an unknown format.
    write_file(dir->path() / "cut.png", png.substr(0, png.size() / 2));
    // 5000 × 5000 of one colour: 25 megapixels in a small file.
    write_file(dir->path() / "huge.png", encode_png(Image(5000, 5000, Rgba{200, 40, 40, 255})));
    fill_form(w, {photo_file("good.png"), dir->path() / "notes.jpg", dir->path() / "huge.png",
                  dir->path() / "empty.png", dir->path() / "cut.png"});
    generate(w);
    // One box for the four problems, not one per photo.
    QCOMPARE(w.dialogs.shown.size(), std::size_t{1});
    QCOMPARE(w.dialogs.shown[0].title, kCannotStart);
    QCOMPARE(
        QString::fromStdString(w.dialogs.shown[0].text),
        QString::fromStdString(
            kBadPhotos + "\n• notes.jpg: not a JPEG, PNG or WebP picture / 不是 JPEG、PNG 或 WebP 图片" +
            "\n• huge.png: 25.0 megapixels, over the 20-megapixel limit / 25.0 百万像素，超过 2000 万像素上限" +
            "\n• empty.png: empty file / 空文件" + "\n• cut.png: damaged or incomplete picture / 图片已损坏或不完整"));
    QVERIFY(w.app.ledger.recent().empty());
    QVERIFY(server->stats() == before);
  }

  // Spoils four things at once and starts from another tab, so the box has to list them together
  // and the window has to lead the seller to the first one.
  void everyFormProblemIsListedAndTheFirstFieldHasTheFocus() {
    Window w(dir->path() / "data", server.get(), protection);
    fill_form(w, {photo_file("a.png")});
    w.type("title", "");
    w.type("features", QString(301, 'f'));
    // Two Chinese characters and one control character. That is 7 bytes in UTF-8 but 3 code
    // points, hence the 3/400 below.
    w.type("scene", QString::fromUtf8("窗边\x01"));
    // fill_form() ticked this box, so the click unticks it.
    w.find<QAbstractButton>("rights")->click();
    QCOMPARE(w.find<QLabel>("count_features")->text(), QString("301/300"));
    QCOMPARE(w.find<QLabel>("count_scene")->text(), QString("3/400"));  // code points, as the limit counts
    w.app.tabs->setCurrentIndex(2);
    generate(w);
    // The confirmation heads the list although it was spoiled last: the order is fixed by the app
    // and not by the order of the changes. Its first entry is also the one that gets the focus.
    QCOMPARE(w.dialogs.shown.back().text,
             kFixThese + "Right to use the images: not ticked / 确认拥有图片使用权：未勾选" +
                 "\n• Verified features: 301 characters, limit 300 / 已核实卖点：301 个字符，上限 300" +
                 "\n• Scene preference: contains a control character; limit 400 characters / "
                 "场景偏好：含无效控制字符；上限 400 个字符" +
                 "\n• Title: required / 标题：必填");
    // Generate was pressed with the Tasks tab in front; the refusal has to switch back to the tab
    // that holds the entries.
    QCOMPARE(w.app.tabs->currentIndex(), 1);
    QTRY_VERIFY(w.find<QWidget>("rights")->hasFocus());
  }

  void blockedWordsAreListedWithTheirFieldRuleReasonAndFix() {
    Window w(dir->path() / "data", server.get(), protection);
    fill_form(w, {photo_file("a.png")});
    w.type("title", "FDA approved travel bottle");
    // One entry with two kinds of finding: "cures" blocks and "Eco-friendly" only warns, so the
    // box has to sort them into its two parts.
    w.type("features", "Eco-friendly steel; cures hiccups");
    generate(w);
    const std::string text = w.dialogs.shown.back().text;
    // The rule's own words, read from the shipped rule file.
    const Json rules = read_json(DATA_DIR / "banned_terms.json").at("rules");
    const auto rule = [&](const std::string& id) {
      for (const Json& r : rules)
        if (r.at("id") == id) return r;
      // An ID not found in the file ends the test with its name instead of comparing against an
      // empty entry.
      throw std::runtime_error("no rule " + id);
    };
    const auto entry = [&](const std::string& field, const std::string& words, const Json& r) {
      return "\n• " + field + ": \"" + words + "\" (" + r.at("name").get<std::string>() +
             ")\n   Why / 原因: " + r.at("reason").get<std::string>() +
             "\n   Fix / 修改: " + r.at("fix").get<std::string>();
    };
    // Blocking entries come first, in the order title then features, and the warnings follow under
    // their own heading. The opening sentence names only the blocking words.
    const std::string expected =
        "Blocked claims or competitor terms in the title and the features (\"FDA approved\", \"cures\"). Change "
        "these words / 标题、卖点含风险声明或竞品词（“FDA approved”、“cures”），请修改这些词语。\n" +
        entry("Title / 标题", "FDA approved", rule("certification_claims")) +
        entry("Verified features / 已核实卖点", "cures", rule("medical_cure")) +
        "\n\nWarnings, not blocking; check them / 提醒（不阻止生成），请核对:" +
        entry("Verified features / 已核实卖点", "Eco-friendly", rule("environment_eco"));
    QCOMPARE(text, expected);
    QVERIFY(text.find("Review captions") == std::string::npos);
  }

  // For each fault the first run has to end in Attention with its particular advice, and the
  // resume has to complete the task. Across both runs exactly one credit may be reserved, whether
  // the fault struck before or after it was spent.
  void serviceFailuresSayWhatToDoAndResumeNeverPaysTwice() {
    struct Case {
      const char* name;
      Json fault;
      std::string note;
    };
    const Case cases[] = {
        {"5xx on upload", Json{{"status", 500}, {"path", "/files"}},
         "Service error; nothing was charged twice. Resume this task later / 服务出错，未重复扣费；请稍后继续此任务。"},
        {"429 on upload", Json{{"status", 429}, {"path", "/files"}},
         "Rate limit or quota of the service reached; wait a few minutes, then Resume this task / "
         "达到服务的速率或配额上限；请等几分钟后继续此任务。"},
        {"download broken after the credit was spent",
         Json{{"body", "truncate"}, {"times", 1}, {"path", "/files/product-image-pack.zip"}},
         "The download broke off after the credit was spent. Resume this task; do not start a new one: it will not "
         "be charged again / 下载中断（额度已扣）。请继续此任务，不要新建任务：不会再次扣费。"},
    };
    for (const Case& c : cases) {
      Window w(dir->path() / c.name, server.get(), protection);
      fill_form(w, {photo_file("a.png")});
      // Taken per case, so that the credit of one case does not count in the next.
      const Json before = server->stats();
      // Set after the form is filled and before Generate, so that it meets the batch itself.
      server->faults(c.fault);
      w.dialogs.answers = {true};
      generate(w);
      QTRY_VERIFY_WITH_TIMEOUT(!w.app.busy, 60000);
      const std::string id = w.app.tasks.at(0).id;
      QCOMPARE(w.app.ledger.get(id).status, Status::Attention);
      QCOMPARE(w.app.ledger.get(id).note, c.note);
      QCOMPARE(w.app.status.get(),
               std::string("0 done, 1 needs attention; see Tasks / 0 个完成，1 个需要处理，请查看任务页。"));
      QVERIFY(w.find<QPushButton>("tasks_link")->isVisible());
      // The note must not be the general one for a stopped task: the seller needs to know what
      // went wrong and what to do.
      QVERIFY2(!w.app.ledger.recent().at(0).note.starts_with("Task stopped"), c.name);

      // Resume acts on the selected row, so the task has to be selected first.
      w.app.tree->setCurrentItem(w.app.tree->topLevelItem(0));
      w.click("resume");
      QTRY_VERIFY_WITH_TIMEOUT(!w.app.busy, 60000);
      QCOMPARE(w.app.ledger.get(id).status, Status::Completed);
      const Json after = server->stats();
      QCOMPARE(after["credits_reserved"].get<int>() - before["credits_reserved"].get<int>(), 1);
    }
  }

  // First refuses an output that is a regular file before anything is asked. Then it lets a paid
  // task lose its folder and checks that the resume offers a new one and only fetches the pack
  // again.
  void aFolderThatCannotTakeThePackGetsAnotherWithoutOrderingAgain() {
    Window w(dir->path() / "data", server.get(), protection);
    const Json before = server->stats();
    const std::filesystem::path out = dir->path() / "packs";
    fill_form(w, {photo_file("a.png")});
    w.type("output", QString::fromStdString(out.string()));
    // Own key too: the folder is checked before the cost question in both modes.
    w.find<QAbstractButton>("mode_byok")->click();
    w.type("gemini_key", test::kGeminiKey);
    write_file(dir->path() / "a-file", "x");
    w.type("output", QString::fromStdString((dir->path() / "a-file").string()));
    generate(w);
    QCOMPARE(w.dialogs.shown.back().title, kCannotStart);
    QVERIFY(w.dialogs.shown.back().text.starts_with("The output folder cannot be written: "));
    QVERIFY(w.app.ledger.recent().empty());
    // Back to cloud mode and a folder that can be written, so that the second part starts from
    // entries that pass.
    w.find<QAbstractButton>("mode_cloud")->click();
    w.type("output", QString::fromStdString(out.string()));

    // A paid cloud job whose folder vanishes (a file now stands in its place) before its pack
    // arrives: the pack is only downloaded again, into a folder the seller chooses.
    server->faults(Json{{"body", "truncate"}, {"times", 1}, {"path", "/files/product-image-pack.zip"}});
    w.dialogs.answers = {true};
    generate(w);
    QTRY_VERIFY_WITH_TIMEOUT(!w.app.busy, 60000);
    const std::string id = w.app.tasks.at(0).id;
    // Done after the batch has ended in Attention: the file in the folder's place means that the
    // folder cannot simply be created again.
    std::filesystem::remove_all(out);
    write_file(out, "not a folder");
    w.app.tree->setCurrentItem(w.app.tree->topLevelItem(0));
    w.dialogs.answers = {false};
    w.click("resume");
    QCOMPARE(w.dialogs.shown.back().kind, std::string("ask"));
    QVERIFY2(w.dialogs.shown.back().text.find("The pack is paid for: it is only downloaded again") != std::string::npos,
             w.dialogs.shown.back().text.c_str());
    QCOMPARE(w.app.ledger.get(id).status, Status::Attention);  // declined: nothing moves or runs
    w.dialogs.answers = {true};
    // The folder that the fake chooser will return once the question is answered with yes. It does
    // not exist yet.
    w.dialogs.folder = QString::fromStdString((dir->path() / "elsewhere").string());
    w.click("resume");
    QTRY_VERIFY_WITH_TIMEOUT(!w.app.busy, 60000);
    const Job job = w.app.ledger.get(id);
    QCOMPARE(job.status, Status::Completed);
    // The pack goes into a subfolder named after the task, and the ledger has to record the new
    // place, or later openings would look in the old one.
    QCOMPARE(job.output, (dir->path() / "elsewhere" / id).string());
    QVERIFY(std::filesystem::is_regular_file(dir->path() / "elsewhere" / id / "product-image-pack.zip"));
    const Json after = server->stats();
    QCOMPARE(after["credits_reserved"].get<int>() - before["credits_reserved"].get<int>(), 1);
    QCOMPARE(after["submissions"].get<int>() - before["submissions"].get<int>(), 1);
    // Two downloads, the broken one and the repeated one, but a single credit and a single
    // submission: this separates fetching again from ordering again.
    QCOMPARE(after["downloads"].get<int>() - before["downloads"].get<int>(), 2);
  }

  void theCostQuestionSaysHowManyTasksWillWaitForCredits() {
    // A server of its own with only two credits, since the suite's server has plenty. Declared
    // before the window, so it is still running when the window closes.
    const test::DevServer low({"--credits", "2"});
    Window w(dir->path() / "data", &low, protection);
    fill_form(w, {photo_file("a.png"), photo_file("b.png"), photo_file("c.png")});
    generate(w);
    QCOMPARE(w.dialogs.shown.back().kind, std::string("ask"));
    const std::string text = w.dialogs.shown.back().text;
    // Three tasks against two credits leave one waiting. The question is still asked and not
    // refused, because the other two can be paid.
    QVERIFY2(text.find("\nCredits left on the order: 2 / 订单剩余额度：2。\n1 of 3 tasks will wait for credits: buy "
                       "more, then Resume them / 3 个任务中有 1 个将等待额度：购买后继续即可。\n") != std::string::npos,
             text.c_str());
    QVERIFY(w.app.ledger.recent().empty());  // Cancel
    QCOMPARE(low.stats()["credits_reserved"].get<int>(), 0);
  }

  // Prepares a ledger as an interrupted session would leave it: one task that needs attention and
  // one cloud task still marked as running with its order placed. The next start has to count
  // both.
  void startUpSaysWhichTasksNeedTheSellerAndLeadsThere() {
    const auto data = dir->path() / "data";
    {
      const Ledger ledger(data);
      const std::string photo = photo_file("a.png").string();
      const std::string out = (dir->path() / "out").string();
      ledger.update(ledger.add(Mode::Byok, photo, test_brief(), out), {.note = "x", .status = Status::Attention});
      const std::string paid = ledger.add(Mode::Cloud, photo, test_brief(), out, test::kOrder);
      // The job's data is read, given a remote ID and written back with the status, so the task
      // looks ordered; the rest of its data stays as the ledger made it.
      JobData d = ledger.get(paid).data;
      d.remote_id = "IMG-0123456789abcdef01234567";
      ledger.update(paid, {.data = d, .status = Status::Running});  // the workbench ended while it ran
    }
    Window w(data, server.get(), protection);
    QCOMPARE(w.app.status.get(),
             std::string("2 tasks need your attention; see Tasks / 2 个任务需要处理，请查看任务页。"));
    QVERIFY(w.find<QPushButton>("tasks_link")->isVisible());
    w.click("tasks_link");
    QCOMPARE(w.app.tabs->currentIndex(), 2);
    // Row 0 is the task added last, the cloud one. The start has replaced its running state's note
    // with the one for an interrupted cloud task.
    QCOMPARE(w.app.tasks.at(0).note, std::string(CLOUD_INTERRUPTED_NOTE));
  }

  // With the opener switched off, the same two buttons have to show the folder and the address as
  // text; neither may fail silently.
  void withoutAnOpenerThePathOrAddressIsShownForCopying() {
    Window w(dir->path() / "data", server.get(), protection);
    w.dialogs.opener = false;
    std::filesystem::create_directories(dir->path() / "exports here");
    w.type("output", QString::fromStdString((dir->path() / "exports here").string()));
    w.click("open_output");
    QCOMPARE(w.dialogs.shown.back().kind, std::string("info"));
    QCOMPARE(w.dialogs.shown.back().text,
             "No program here opens folders. The folder is / 本机没有可打开文件夹的程序。目录为：\n" +
                 (dir->path() / "exports here").string());
    w.click("buy_credits");
    QCOMPARE(
        w.dialogs.shown.back().text,
        "No web browser opened. Visit this address / 未能打开浏览器，请访问此地址：\n" + ORIGIN + "/ecommerce/images/");
  }

  // Sets the window to 820 × 680 and checks the buttons of both action rows tab by tab.
  void actionRowsStayInSightInTheSmallestWindow() {
    Window w(dir->path() / "data", server.get(), protection);
    w.root.resize(820, 680);
    const std::pair<int, std::vector<const char*>> rows[] = {
        {0, {"save_settings", "test_connection", "buy_credits"}},
        {1, {"generate"}},
    };
    for (const auto& [tab, names] : rows) {
      w.app.tabs->setCurrentIndex(tab);
      // Lets Qt carry out the layout after the change of tab; the positions read before that could
      // be those of the previous state.
      QCoreApplication::processEvents();
      for (const char* name : names) {
        QPushButton* b = w.find<QPushButton>(name);
        QVERIFY2(b->isVisible(), name);
        // Wholly inside the window, not behind the page's scrolling.
        QCOMPARE(b->visibleRegion().boundingRect(), b->rect());
        const QRect in_window(b->mapTo(&w.root, QPoint(0, 0)), b->size());
        QVERIFY2(w.root.rect().contains(in_window), name);
      }
    }
  }

  // Checks two ways back into the form: through the settings file after a restart, and through the
  // facts stored with a task. The entries set in the first window differ from the defaults, so
  // finding them again means that they were stored.
  void theFormComesBackAfterARestartAndFromATask() {
    const auto data = dir->path() / "data";
    {
      Window w(data, server.get(), protection);
      w.find<QAbstractButton>("mode_byok")->click();
      QCOMPARE(w.find<QLabel>("paying")->text(),
               QString::fromUtf8(
                   "Paying with: your Gemini key, billed by your provider / 付费方式：您的 Gemini 密钥，由供应商计费"));
      w.type("gemini_key", "gk-never-in-settings");
      w.type("title", QString::fromUtf8("Travel bottle 旅行水瓶"));
      w.type("features", "Blue finish");
      w.type("output", QString::fromStdString((dir->path() / "packs").string()));
      // The platforms start ticked, so this click removes Temu; the restart has to bring it back
      // unticked and leave Amazon ticked.
      w.find<QAbstractButton>("platform_temu")->click();
      w.find<QComboBox>("style")->setCurrentIndex(1);
      // Styles in both languages, with what the scene looks like.
      QCOMPARE(w.find<QComboBox>("style")->currentText(), QString::fromUtf8("lifestyle / 生活场景"));
      QCOMPARE(w.find<QLabel>("style_description")->text(),
               QString::fromUtf8("Bright modern home, window light / 明亮的现代居家环境，窗边自然光"));
      QCOMPARE(w.app.style.get(), std::string("lifestyle"));
      // Remembered a moment after the last change, without pressing Save.
      QTRY_VERIFY(std::filesystem::exists(data / "settings.json") &&
                  read_file(data / "settings.json").find("Blue finish") != std::string::npos);
    }
    // The form is saved by itself, but the key must not travel with it: the remember box was not
    // ticked.
    QVERIFY(read_file(data / "settings.json").find("gk-never-in-settings") == std::string::npos);
    Window w(data, server.get(), protection);
    QCOMPARE(w.app.mode.get(), std::string("byok"));
    QCOMPARE(w.find<QLineEdit>("title")->text(), QString::fromUtf8("Travel bottle 旅行水瓶"));
    QCOMPARE(w.find<QLineEdit>("features")->text(), QString("Blue finish"));
    QCOMPARE(w.app.output.get(), (dir->path() / "packs").string());
    QVERIFY(!w.find<QAbstractButton>("platform_temu")->isChecked());
    QVERIFY(w.find<QAbstractButton>("platform_amazon")->isChecked());
    QCOMPARE(w.find<QComboBox>("style")->currentIndex(), 1);
    QCOMPARE(w.app.gemini_key.get(), std::string());          // keys only as the remember box says
    QVERIFY(!w.find<QAbstractButton>("facts")->isChecked());  // confirmed again for every batch

    // A task's own facts, back in the form.
    Json brief = test_brief();
    brief["title"] = "Steel lunch box";
    // A platform choice opposite to the form's, where Temu is off and Amazon on. The check below
    // can tell replacing the choice from adding to it.
    brief["platforms"] = Json::array({"temu"});
    w.app.ledger.add(Mode::Byok, photo_file("a.png"), brief, (dir->path() / "o").string());
    w.app.refresh();
    w.app.tree->setCurrentItem(w.app.tree->topLevelItem(0));
    w.click("use_facts");
    QCOMPARE(w.app.tabs->currentIndex(), 1);
    QCOMPARE(w.find<QLineEdit>("title")->text(), QString("Steel lunch box"));
    QCOMPARE(w.find<QLineEdit>("dimensions")->text(), QString("Height 24 cm"));
    QVERIFY(w.find<QAbstractButton>("platform_temu")->isChecked());
    QVERIFY(!w.find<QAbstractButton>("platform_amazon")->isChecked());
  }

  // Types harmless text, then a blocked claim, then harmless text again, and follows the note
  // below the entry and the marks inside it. The screening runs beside the typing, so the results
  // are waited for.
  void blockedWordsAreMarkedAsTheSellerTypes() {
    Window w(dir->path() / "data", server.get(), protection);
    w.app.tabs->setCurrentIndex(1);
    auto* title = w.find<QLineEdit>("title");
    auto* note = w.find<QLabel>("screen_title");
    QTest::keyClicks(title, "Insulated bottle");
    // At least one screening has to have ended before the hidden note means anything; before that
    // it would be hidden simply because nothing had been checked.
    QTRY_VERIFY(w.app.live_screen->finished() > 0);
    QVERIFY(note->isHidden());
    // A burst of typing: one screen at a time, the last text decides.
    const QString claim = "FDA approved bottle";
    title->clear();
    // Grows the text by one letter every 20 ms, much faster than a seller reads, so that changes
    // arrive while a screening may still be running.
    for (int i = 1; i <= claim.size(); ++i) {
      title->setText(claim.left(i));
      QTest::qWait(20);
    }
    QTRY_VERIFY(note->isVisible());
    QVERIFY2(note->text().contains("\"FDA approved\" (Certification and approval claims)"), qPrintable(note->text()));
    QVERIFY(note->text().contains("Fix / 修改: "));
    // The entry carries the number of marked stretches as a property: one for "FDA approved", and
    // back to none when the text is clean.
    QCOMPARE(title->property("blocked_ranges").toInt(), 1);
    QCOMPARE(w.app.live_screen->most_in_flight(), 1);
    // Warnings do not mark a field; the sku is never screened.
    w.type("features", "eco-friendly steel");
    w.type("sku", "FDA approved");
    title->setText("Insulated bottle");
    QTRY_VERIFY(note->isHidden());
    QVERIFY(w.find<QLabel>("screen_features")->isHidden());
    QCOMPARE(title->property("blocked_ranges").toInt(), 0);
  }

  // Puts a cloud task of another order beside a local task whose scene is already saved. Resume
  // all may take only the second, so the question mentions no cloud task and no new image request.
  void resumeAllReadyTakesEachModeWithItsOwnKeyAndLeavesOtherOrdersAlone() {
    Window w(dir->path() / "data", server.get(), protection);
    const std::string out = (dir->path() / "out").string();
    const std::string other = w.app.ledger.add(Mode::Cloud, photo_file("a.png"), test_brief(), out, "PT-OTHER-0002");
    const std::string local = w.app.ledger.add(Mode::Byok, photo_file("b.png"), test_brief(), out);
    const std::filesystem::path folder = w.app.ledger.get(local).output;
    std::filesystem::create_directories(folder);
    // Writes a scene of the test's own into the task's folder under the name that a run looks for,
    // as if an earlier attempt had been paid and then broken off.
    write_file(folder / "cached-background.png", encode_png(Image(64, 64, Rgba{220, 230, 240, 255})));
    w.app.refresh();
    w.type("order", test::kOrder);
    w.type("order_key", test::kToken);
    w.type("gemini_key", test::kGeminiKey);
    const Json before = server->stats();
    w.dialogs.answers = {true};
    w.click("resume_all");
    QCOMPARE(w.dialogs.shown.back().text,
             std::string("Resume 1 local tasks: up to 0 new image requests (1 have a saved scene), billed by your "
                         "provider / 继续 1 个本机任务：最多 0 次新生图请求（1 个已有缓存场景），由您的供应商计费。"));
    QTRY_VERIFY_WITH_TIMEOUT(!w.app.busy, 60000);
    QCOMPARE(w.app.ledger.get(local).status, Status::Completed);
    QCOMPARE(w.app.ledger.get(other).status, Status::Ready);  // another order's task is left alone
    // The complete statistics are unchanged, so the local task was finished without a single
    // counted request.
    QVERIFY(server->stats() == before);  // the saved scene was used: nothing was requested or spent

    // The other order's task is still Ready, but the entries do not fit it. The button explains
    // what is needed instead of doing nothing.
    w.click("resume_all");  // only the other order's task is left
    QCOMPARE(w.dialogs.shown.back().title, std::string("Resume / 继续"));
    QCOMPARE(w.dialogs.shown.back().text,
             std::string("Enter this job's original order ID and key / 请先填写本任务原订单号及访问密钥。"));
  }

  // Tests the screening object alone, without a window or settings, so that the rest between
  // changes can be set to zero and the changes pile up on purpose.
  void oneScreenRunsAtATimeAndTheLastTextDecides() {
    QWidget holder;
    auto* title = new QLineEdit(&holder);
    auto* note = new QLabel(&holder);
    // No rest: every change asks for a screen, most of them while another one runs.
    LiveScreen screen(&holder, {{"title", {title, note}}}, 0);
    // Thirty characters, so thirty changes of text. The rule can match only near the end, which
    // shows that the last text was screened and not skipped.
    const QString claim = "Insulated bottle, FDA approved";
    for (int i = 1; i <= claim.size(); ++i) {
      title->setText(claim.left(i));
      QCoreApplication::processEvents();
    }
    QTRY_VERIFY(note->text().contains("FDA approved"));  // only the whole text holds the blocked words
    QCOMPARE(screen.most_in_flight(), 1);
    // Fewer screenings than the thirty changes: a change made during a run waits, and the next run
    // takes the newest text only.
    QVERIFY(screen.finished() < claim.size());  // changes made meanwhile were screened together
  }

  // Measures where five buttons stand and compares that after each change of what the tab shows: a
  // pack with thumbnails, a long note, the progress bar and a long status. A button that moves
  // could be missed or the wrong one pressed.
  void tasksButtonsStayPutWhateverIsShown() {
    Window w(dir->path() / "data", server.get(), protection);
    w.root.resize(820, 680);
    w.app.tabs->setCurrentIndex(2);
    w.find<QAbstractButton>("mode_byok")->click();
    w.type("gemini_key", test::kGeminiKey);
    fill_form(w, {photo_file("a.png")});
    w.dialogs.answers = {true};
    generate(w);
    QTRY_VERIFY_WITH_TIMEOUT(!w.app.busy, 60000);
    // Added after the batch, so it is row 0 and the finished pack is row 1. The error text is put
    // in twice to get a note longer than usual.
    const std::string long_note =
        w.app.ledger.add(Mode::Byok, photo_file("b.png"), test_brief(), (dir->path() / "o").string());
    w.app.ledger.update(
        long_note, {.note = PUBLIC_ERROR_TEXT + std::string(" ") + PUBLIC_ERROR_TEXT, .status = Status::Attention});
    w.app.refresh();

    const char* names[] = {"resume", "open_output", "pause", "refresh", "use_facts"};
    // Lets pending layout work finish, then gives each button's corner in window coordinates, so
    // that scrolling or a shift of any parent shows up as a difference.
    const auto places = [&] {
      QCoreApplication::processEvents();
      std::vector<QPoint> out;
      for (const char* name : names) out.push_back(w.find<QPushButton>(name)->mapTo(&w.root, QPoint(0, 0)));
      return out;
    };
    w.app.tree->clearSelection();
    w.app.progress->hide();
    w.app.status.set("Ready");
    // The reference: nothing selected, no progress bar and a one-word status, which is the least
    // the tab can show.
    const std::vector<QPoint> first = places();
    w.app.tree->setCurrentItem(w.app.tree->topLevelItem(1));  // the finished pack, with thumbnails
    // The thumbnails have to be there before measuring, since it is they that could push the
    // buttons.
    QTRY_VERIFY(!w.app.pack_view->pictures().empty());
    QCOMPARE(places(), first);
    w.app.tree->setCurrentItem(w.app.tree->topLevelItem(0));  // the long note
    // A maximum of 0 means that the text fits its box and there is nothing to scroll to.
    QCOMPARE(places(), first);
    // The billing facts show without scrolling.
    QCOMPARE(w.app.detail->verticalScrollBar()->maximum(), 0);
    QVERIFY(w.app.detail->toPlainText().contains("BYOK request attempts"));
    w.app.progress->show();
    w.app.status.set(std::string(PUBLIC_ERROR_TEXT) + "\n" + PUBLIC_ERROR_TEXT);
    QCOMPARE(places(), first);
    // With a finished pack shown the page itself does not scroll in the smallest window:
    // scrolling would move the buttons.
    w.app.tree->setCurrentItem(w.app.tree->topLevelItem(1));
    w.app.status.set(PUBLIC_ERROR_TEXT);  // two lines here, with the progress bar under them
    QCoreApplication::processEvents();
    // A scroll area puts its content into a viewport widget, so the area is the grandparent of the
    // page. The cast gives null if that nesting changes, which is checked before use.
    auto* scroller = qobject_cast<QScrollArea*>(w.app.history->parentWidget()->parentWidget());
    QVERIFY(scroller);
    QCOMPARE(scroller->verticalScrollBar()->maximum(), 0);
    QCOMPARE(scroller->horizontalScrollBar()->maximum(), 0);
  }

 private:
  // Generate as the seller presses it; in cloud mode the cost question follows the order's
  // credit check, which runs off the window thread.
  static void generate(Window& w) {
    // Remembers how many dialogs there were and waits for one more, be it a refusal or the cost
    // question. It does not wait for the batch: tests that answer with yes wait for the app to
    // stop being busy themselves.
    const std::size_t before = w.dialogs.shown.size();
    w.click("generate");
    QTRY_VERIFY_WITH_TIMEOUT(w.dialogs.shown.size() > before, 20000);
  }

  // A complete set of facts for tasks put into the ledger directly. Both confirmations are true
  // and only one platform is chosen, so such a task can also be run without the form.
  static Json test_brief() {
    return Json::parse(R"({"sku": "TB-1", "title": "Travel bottle", "features": "Blue finish",
      "dimensions": "Height 24 cm", "scene": "", "platforms": ["amazon"], "style": "studio",
      "facts_confirmed": true, "rights_confirmed": true})");
  }

  // Writes the same sample picture under the given name and overwrites a file already there.
  // Photos made this way differ only in their paths.
  std::filesystem::path photo_file(const std::string& name) {
    const auto path = dir->path() / name;
    write_file(path, encode_png(test::self_test_sample()));
    return path;
  }

  // Writes the batch directly, without the strip's checks, and fills valid cloud entries. The
  // confirmations are clicked and not set, so a second call on the same window would untick them.
  // Mode, Gemini key, scene, platforms and output stay as they were.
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

  // Created once in initTestCase() and shared by the tests, as the reason why counters are
  // compared by difference.
  std::unique_ptr<test::DevServer> server;
  // Replaced in init(); the paths a test takes from it are good only until the next test starts.
  std::unique_ptr<test::TempDir> dir;
  // Outlives the windows, which are local to the tests and hold its address.
  TestProtection protection;
};

}  // namespace pictora

// Supplies main() with the application object that the widgets need and runs the slots above. The
// moc file is included below because the Q_OBJECT class is defined in this source and not in a
// header.
QTEST_MAIN(pictora::TabsTest)
#include "tabs_test.moc"
