// The Connection tab as a seller uses it, against pictora-devserver: settings and remembered keys,
// the connection test, which spends nothing, and the credit shop.
#include "tabs_fixture.h"

#include <sys/prctl.h>

namespace pictora {

class ConnectionTest : public QObject, TabsFixture {
  Q_OBJECT

 private slots:
  void initTestCase() { start_server(); }
  void cleanupTestCase() { server.reset(); }
  void init() { fresh_folder(); }

  void connectionPageShowsItsCaptionsAndOpensTheCreditShop() {
    Window w(dir->path() / "data", server.get(), protection);
    const std::vector<std::string> shown = texts_on(w.tabs()->widget(0));  // the page and its action row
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
             "Gemini API key / Gemini API 密钥",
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
      QCOMPARE(w.app.status_text(), kSavedRemembered);
      QCOMPARE(w.text("order_key"), std::string(" ok-1 "));  // the entries keep what was typed
    }
    const std::string settings = read_file(data / "settings.json");
    QVERIFY2(settings.starts_with("{\n  \"mode\": \"byok\",\n  \"order\": \"PT-ABCDEF1\",\n  \"model\": \"gemini-x\",\n"
                                  "  \"output\": \" /srv/out 包 \",\n  \"form\": {"),
             settings.c_str());
    QVERIFY(settings.find("ok-1") == std::string::npos && settings.find("gk-2") == std::string::npos);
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
      QCOMPARE(w.mode(), std::string("byok"));
      QCOMPARE(w.text("order"), std::string("PT-ABCDEF1"));
      QCOMPARE(w.text("output"), std::string(" /srv/out 包 "));
      QCOMPARE(w.text("order_key"), std::string("ok-1"));
      QCOMPARE(w.text("gemini_key"), std::string("gk-2"));
      QVERIFY(w.ticked("remember"));
      w.find<QAbstractButton>("remember")->click();
      w.click("save_settings");
      QCOMPARE(w.app.status_text(), kSavedSessionOnly);
    }
    QVERIFY(!std::filesystem::exists(data / "credentials.dpapi"));
    Window w(data, server.get(), protection);
    QCOMPARE(w.text("order_key"), std::string());
    QCOMPARE(w.text("gemini_key"), std::string());
    QVERIFY(!w.ticked("remember"));
    QVERIFY(w.dialogs.shown.empty());
  }

  // A settings file that does not parse costs the form, never the saved keys: they load as
  // always, and the file is kept aside under a name of its own, never written over.
  void unreadableSettingsAreKeptAsideAndTheSavedKeysStillLoad() {
    const auto data = dir->path() / "data";
    {
      Window w(data, server.get(), protection);
      w.type("order_key", "ok-1");
      w.type("gemini_key", "gk-2");
      w.find<QAbstractButton>("remember")->click();
      w.click("save_settings");
    }
    const struct {
      std::string bad, kept;
    } cases[] = {
        {"{not json", "settings.broken.json"},
        {"[\"cloud\"]", "settings.broken-2.json"},  // an earlier one kept aside stays as it is
        {"\xEF\xBB\xBF{}", "settings.broken-3.json"},
    };
    for (const auto& c : cases) {
      write_file(data / "settings.json", c.bad);
      Window w(data, server.get(), protection);
      QCOMPARE(w.dialogs.shown.size(), std::size_t{1});
      QCOMPARE(w.dialogs.shown[0].kind, std::string("warning"));
      QCOMPARE(w.dialogs.shown[0].title, std::string("Settings / 设置"));
      QCOMPARE(w.dialogs.shown[0].text,
               "The saved settings could not be read; the window starts without them. The file was kept as " + c.kept +
                   " / 无法读取已保存的设置，窗口以默认设置启动；原文件已保留为 " + c.kept + "。");
      QCOMPARE(w.text("order_key"), std::string("ok-1"));
      QCOMPARE(w.text("gemini_key"), std::string("gk-2"));
      QVERIFY(w.ticked("remember"));
      QCOMPARE(read_file(data / c.kept), c.bad);
      w.type("sku", "TB-9");  // the form remembered afresh, beside the kept file
      QTRY_VERIFY(std::filesystem::exists(data / "settings.json"));
      QVERIFY(read_json(data / "settings.json").is_object());
      QCOMPARE(read_file(data / c.kept), c.bad);
    }
  }

  // Saved keys that cannot be opened are said so, and never cost the settings.
  void unreadableKeysWarnAndTheSettingsStillLoad() {
    const auto data = dir->path() / "data";
    {
      Window w(data, server.get(), protection);
      w.type("order", "PT-ABCDEF1");
      w.type("order_key", "ok-1");
      w.find<QAbstractButton>("remember")->click();
      w.click("save_settings");
    }
    write_file(data / "credentials.dpapi", "not what the protection made");
    Window w(data, server.get(), protection);
    QCOMPARE(w.dialogs.shown.size(), std::size_t{1});
    QCOMPARE(w.dialogs.shown[0].text,
             std::string("Saved credentials could not be opened. Re-enter them / 无法读取保存的密钥，请重新输入。"));
    QCOMPARE(w.text("order"), std::string("PT-ABCDEF1"));
    QCOMPARE(w.text("order_key"), std::string());
    QVERIFY(!w.ticked("remember"));
    QVERIFY(std::filesystem::exists(data / "credentials.dpapi"));  // never deleted on a failed load
  }

  // From the first key typed or loaded, the process keeps out of core dumps and out of other
  // programs' reach (a debugger, a reader of its memory); without a key it stays as it was.
  void aWindowHoldingAKeyCannotBeDumped() {
    const auto dumpable = [] { return ::prctl(PR_GET_DUMPABLE, 0, 0, 0, 0); };
    const auto data = dir->path() / "data";
    QCOMPARE(::prctl(PR_SET_DUMPABLE, 1, 0, 0, 0), 0);
    {
      Window w(data, server.get(), protection);
      w.type("order", "PT-ABCDEF1");
      QCOMPARE(dumpable(), 1);
      w.type("gemini_key", "gk-2");
      QCOMPARE(dumpable(), 0);
      w.find<QAbstractButton>("remember")->click();
      w.click("save_settings");
    }
    QCOMPARE(::prctl(PR_SET_DUMPABLE, 1, 0, 0, 0), 0);
    Window w(data, server.get(), protection);  // the saved keys load
    QCOMPARE(w.text("gemini_key"), std::string("gk-2"));
    QCOMPARE(dumpable(), 0);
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
    // No keyring is not the seller's mistake: the box says so, and that the keys stay for now.
    QCOMPARE(w.dialogs.shown.back().text,
             std::string("No unlocked keyring (Secret Service) is available: the keys were not saved and stay for this "
                         "session only / 没有可用的已解锁密钥环（Secret Service）：密钥未保存，仅在本次使用。"));
    QVERIFY(read_file(data / "settings.json").find("PT-ABCDEF1") != std::string::npos);  // what was done stays
    QVERIFY(!std::filesystem::exists(data / "credentials.dpapi"));
    QCOMPARE(w.text("order_key"), std::string("ok-1"));

    // Saved keys while the keyring is locked at the next start: said so, and nothing is lost.
    w.click("save_settings");
    QVERIFY(std::filesystem::exists(data / "credentials.dpapi"));
    protection.refuse = true;
    Window locked(dir->path() / "data", server.get(), protection);
    protection.refuse = false;
    QCOMPARE(locked.dialogs.shown.at(0).title, std::string("Settings / 设置"));
    QCOMPARE(
        locked.dialogs.shown.at(0).text,
        std::string("Saved keys cannot be opened: no unlocked keyring (Secret Service) is available. Unlock it "
                    "and restart, or enter the keys again for this session / 无法打开已保存的密钥：没有可用的已解锁"
                    "密钥环（Secret Service）。请解锁后重启，或重新输入密钥（仅本次有效）。"));
    QCOMPARE(locked.text("order_key"), std::string());
    QVERIFY(std::filesystem::exists(data / "credentials.dpapi"));  // kept for a start with the keyring open
  }

  // Enter on Test, then Enter again: the second tests again, never opens the credit shop that
  // took the focus while Test could not be pressed.
  void theFocusStaysOnTestThroughItsTest() {
    Window w(dir->path() / "data", server.get(), protection);
    QVERIFY(QTest::qWaitForWindowActive(&w.root));
    w.type("order", "PT-TEST-0001");
    w.type("order_key", test::kToken);
    auto* test_button = w.find<QPushButton>("test_connection");
    test_button->setFocus();
    QTest::keyClick(test_button, Qt::Key_Return);
    QTRY_VERIFY(!w.app.busy());
    QCOMPARE(QApplication::focusWidget(), test_button);
  }

  void connectionTestReadsWithoutSpending() {
    Window w(dir->path() / "data", server.get(), protection);
    const Json before = server->stats();
    w.type("order", " PT-TEST-0001 ");
    w.type("order_key", test::kToken);
    w.click("test_connection");
    QTRY_VERIFY(!w.app.busy());
    QCOMPARE(w.app.status_text(), "Connected / 已连接；credits remaining / 剩余额度: " +
                                     std::to_string(server->stats()["credits"][test::kOrder].get<int>()) +
                                     "；available / 服务可用: yes / 是");

    w.type("order", "pt-bad");
    w.click("test_connection");
    QTRY_VERIFY(!w.app.busy());
    QCOMPARE(w.app.status_text(), std::string("Enter a valid image-pack order ID / 请输入商品图套餐订单号。"));

    w.type("order", "PT-TEST-0001");
    w.type("order_key", "wrong");
    w.click("test_connection");
    QTRY_VERIFY(!w.app.busy());
    QCOMPARE(w.app.status_text(), std::string("Check order ID and access key / 请检查订单号和访问密钥。"));

    // A test that fails names the connection, never tasks or billing: a test spends nothing.
    w.type("order_key", test::kToken);
    server->faults(Json{{"status", 502}});
    w.click("test_connection");
    QTRY_VERIFY(!w.app.busy());
    QCOMPARE(w.app.status_text(), std::string("Connection test: the service answered with an error (502); try again "
                                             "later / 连接测试：服务出错（502），请稍后再试。"));
    server->faults(Json{{"body", "html"}});
    w.click("test_connection");
    QTRY_VERIFY(!w.app.busy());
    QCOMPARE(w.app.status_text(),
             std::string("Connection test: the image-pack service could not be reached or did not answer properly; "
                         "check the internet connection and test again / "
                         "连接测试：无法连接商品图服务或其回答无法读取，请检查网络后重试。"));
    server->faults(Json::object());

    w.find<QAbstractButton>("mode_byok")->click();
    w.type("gemini_key", test::kGeminiKey);
    w.click("test_connection");
    // While it runs: the earlier result is gone and the button cannot start a second test.
    QCOMPARE(w.app.status_text(), std::string("Testing… / 正在测试…"));
    QVERIFY(!w.find<QPushButton>("test_connection")->isEnabled());
    w.app.test_connection();  // reached another way while the first runs
    QCOMPARE(w.dialogs.shown.back().title, std::string("Busy / 处理中"));
    QTRY_VERIFY(!w.app.busy());
    QVERIFY(w.find<QPushButton>("test_connection")->isEnabled());
    QCOMPARE(w.app.status_text(), std::string("Key/model metadata accessible; generation and billing not tested / "
                                             "密钥可读取模型信息；未生图，未验证生图额度。"));
    const Json after = server->stats();
    for (const char* counter : {"credits_reserved", "generate_calls", "uploads", "submissions"})
      QVERIFY2(after[counter] == before[counter], counter);
  }

  void actionRowsStayInSightInTheSmallestWindow() {
    Window w(dir->path() / "data", server.get(), protection);
    w.root.resize(820, 680);
    const std::pair<int, std::vector<const char*>> rows[] = {
        {0, {"save_settings", "test_connection", "buy_credits"}},
        {1, {"generate"}},
    };
    for (const auto& [tab, names] : rows) {
      w.tabs()->setCurrentIndex(tab);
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
};

}  // namespace pictora

QTEST_MAIN(pictora::ConnectionTest)
#include "connection_test.moc"
