// The Tasks tab as a seller uses it, against pictora-devserver: the list, the details and the
// pack of a task, and resume, which never pays twice.
#include "support/briefs.h"
#include "support/ledger_access.h"
#include "tabs_fixture.h"

#include <QSplitter>

#include <sys/mount.h>

#include <fstream>

#include "engine/texts.h"
#include "engine/validation.h"

namespace pictora {

class TasksTest : public QObject, TabsFixture {
  Q_OBJECT

  // A finished local task whose folder holds a pack of two pictures larger than the window, shown
  // on the Tasks tab.
  std::string task_with_pack(Window& w) {
    Brief brief = test_brief();
    brief.title = "Travel bottle 旅行水瓶";  // a line with Chinese in it is taller
    const std::string id = w.app.ledger().add(Mode::Byok, photo_file("a.png"), brief, (dir->path() / "out").string());
    const std::filesystem::path folder = w.app.ledger().get(id).output;
    std::filesystem::create_directories(folder);
    const std::string picture = encode_jpeg(Image(1600, 1200, Rgba{30, 90, 160, 255}));
    Json outputs = Json::array();
    for (const char* name : {"amazon-main.jpg", "amazon-scene.jpg"}) {
      write_file(folder / name, picture);
      outputs.push_back({{"name", name}, {"kind", "main"}, {"platform", "amazon"}});
    }
    write_file(folder / "manifest.json", dump_json(Json{{"outputs", outputs}}, JsonLayout::OneLine));
    // The note every finished local task carries: a line of details more.
    w.app.ledger().update(id, {.note = local_pack_note("8.4", 1), .status = Status::Completed});
    w.app.refresh();
    w.tabs()->setCurrentIndex(2);
    return id;
  }

 private slots:
  void initTestCase() { start_server(); }
  void cleanupTestCase() { server.reset(); }
  void init() { fresh_folder(); }

  // The same facts made into a pack by the service and on this computer: the window shows the
  // same pictures for both, per platform, and the cloud task's folder holds them beside the ZIP.
  // Each opens at full size in the window and the arrow keys move through the pack.
  void finishedCloudAndLocalPacksShowTheSamePicturesInTheWindow() {
    Window w(dir->path() / "data", server.get(), protection);
    fill_form(w, {photo_file("same.png")});
    w.dialogs.answers = {true};
    generate(w);
    QTRY_VERIFY_WITH_TIMEOUT(!w.app.busy(), 60000);
    w.find<QAbstractButton>("mode_byok")->click();
    w.type("gemini_key", test::kGeminiKey);
    w.dialogs.answers = {true};
    generate(w);
    QTRY_VERIFY_WITH_TIMEOUT(!w.app.busy(), 60000);
    QCOMPARE(w.tasks()->tasks().at(0).mode, Mode::Byok);
    QCOMPARE(w.tasks()->tasks().at(1).mode, Mode::Cloud);

    // What the seller sees of a pack: the platform pages and each picture's name, kind and size;
    // with `beside_zip`, each picture is also a file of the task's folder.
    const auto shown = [&](int row, bool beside_zip) {
      w.tree()->setCurrentItem(w.tree()->topLevelItem(row));
      const std::filesystem::path folder = w.tasks()->selected()->output;
      QStringList seen;
      if (!QTest::qWaitFor([&] { return w.find<PackView>("pack_view")->pictures().size() == 20; }, 10000)) return seen;
      for (int page = 0; page < w.find<PackView>("pack_view")->pages()->count(); ++page)
        seen << w.find<PackView>("pack_view")->pages()->tabText(page);
      for (const PackPicture& p : w.find<PackView>("pack_view")->pictures()) {
        seen << QString("%1 %2 %3 %4x%5").arg(p.platform, p.name, p.kind).arg(p.size.width()).arg(p.size.height());
        if (beside_zip && !std::filesystem::is_regular_file(folder / p.name.toStdString())) seen << "missing";
      }
      return seen;
    };
    const QStringList local = shown(0, true);
    const QStringList cloud = shown(1, true);
    QCOMPARE(cloud, local);
    QCOMPARE(local.mid(0, 5), (QStringList{QString::fromUtf8("All platforms / 通用 (1)"), "Amazon (5)", "Temu (4)",
                                           "TikTok Shop (5)", QString::fromUtf8("Independent store / 独立站 (5)")}));
    QVERIFY2(local[5].startsWith("all product-cutout.png cutout "), qPrintable(local[5]));

    // The Amazon page: a click opens its features picture at full size, over the window.
    w.find<PackView>("pack_view")->pages()->setCurrentIndex(1);
    const std::vector<QToolButton*> amazon = w.find<PackView>("pack_view")->tiles(1);
    QCOMPARE(amazon.size(), std::size_t{5});
    QCOMPARE(amazon.at(2)->objectName(), QString("pic_amazon-features.jpg"));
    QVERIFY2(amazon.at(2)->text().endsWith(
                 QString::fromUtf8("\n1600×1600 · %1 KB").arg(kilobytes(w.find<PackView>("pack_view")->pictures().at(3)))),
             qPrintable(amazon.at(2)->text()));
    QTest::mouseClick(amazon.at(2), Qt::LeftButton);
    PictureViewer* viewer = w.find<PictureViewer>("picture_viewer");
    QVERIFY(viewer->isVisible());
    QCOMPARE(viewer->geometry(), w.root.rect());
    QCOMPARE(viewer->current()->name, QString("amazon-features.jpg"));
    QTRY_VERIFY(!viewer->picture().isNull());
    QCOMPARE(viewer->picture().size(), viewer->current()->size);
    QVERIFY(w.find<QLabel>("viewer_caption")->text().contains("amazon-features.jpg"));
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
    QTest::mouseClick(canvas, Qt::LeftButton);
    QVERIFY(viewer->actual_size());
    QCOMPARE(canvas->pixmap().size(), viewer->picture().size());
    QTest::mouseClick(canvas, Qt::LeftButton);
    QVERIFY(!viewer->actual_size());
    QVERIFY(canvas->pixmap().width() <= w.root.width());
    QTest::keyClick(viewer, Qt::Key_Escape);
    QVERIFY(!viewer->isVisible());

    // A cloud task downloaded before packs were unpacked has only its ZIP: the same pictures show.
    const std::filesystem::path cloud_folder = w.app.ledger().get(w.tasks()->tasks().at(1).id).output;
    for (const auto& entry : std::filesystem::directory_iterator(cloud_folder))
      if (entry.path().filename() != "product-image-pack.zip") std::filesystem::remove(entry.path());
    w.tree()->setCurrentItem(w.tree()->topLevelItem(0));
    QCOMPARE(shown(1, false), local);
    QTest::mouseClick(w.find<PackView>("pack_view")->tiles(0).at(0), Qt::LeftButton);
    QTRY_VERIFY(!viewer->picture().isNull());
    QCOMPARE(viewer->current()->name, QString("product-cutout.png"));
  }

  // A seller double-clicks a picture as a file manager taught them: the viewer opens on the first
  // click, fitted to the window, and the second press, which lands on the picture now over the
  // pack, changes nothing. A later click on the picture still shows it pixel for pixel.
  void aPackPictureOpensFittedHoweverItIsClicked() {
    Window w(dir->path() / "data", server.get(), protection);
    const std::string id = task_with_pack(w);
    auto* pack = w.find<PackView>("pack_view");
    auto* viewer = w.find<PictureViewer>("picture_viewer");
    auto* canvas = w.find<QLabel>("viewer_canvas");
    // Through the window, as a mouse does it: each press goes to whatever is under it by then.
    // Between the two clicks of a double click the window has time to show the picture.
    QWindow* window = w.root.windowHandle();
    const auto double_click = [&](QPoint at) {
      QTest::mouseClick(window, Qt::LeftButton, {}, at);
      static_cast<void>(QTest::qWaitFor([&] { return !viewer->picture().isNull(); }, 5000));
      QTest::lastMouseTimestamp -= QTest::mouseDoubleClickInterval;  // the second press follows at once
      QTest::mouseClick(window, Qt::LeftButton, {}, at);
    };
    for (const QSize size : {QSize(820, 680), QSize(1060, 820)}) {
      w.root.resize(size);
      w.tasks()->show_task(id);
      QTRY_VERIFY(!pack->pictures().empty());
      QToolButton* tile = pack->tiles(pack->pages()->currentIndex()).at(0);
      QCoreApplication::processEvents();
      const QPoint at = tile->mapTo(&w.root, tile->rect().center());
      double_click(at);
      QVERIFY(viewer->isVisible());
      QCOMPARE(w.root.childAt(at), canvas);  // where the second press landed
      QVERIFY(!viewer->actual_size());
      QTRY_VERIFY(!viewer->picture().isNull());
      QVERIFY(canvas->pixmap().width() < viewer->picture().width());

      QTest::mouseClick(window, Qt::LeftButton, {}, at);
      QVERIFY(viewer->actual_size());
      QCOMPARE(canvas->pixmap().size(), viewer->picture().size());
      // Closed at actual size, the next picture opened still starts fitted, by one click or two.
      QTest::keyClick(viewer, Qt::Key_Escape);
      QVERIFY(!viewer->isVisible());
      QTest::mouseClick(window, Qt::LeftButton, {}, at);
      QVERIFY(viewer->isVisible());
      QVERIFY(!viewer->actual_size());
      QTest::keyClick(viewer, Qt::Key_Space);
      QVERIFY(viewer->actual_size());
      QTest::keyClick(viewer, Qt::Key_Escape);
      double_click(at);
      QVERIFY(viewer->isVisible());
      QVERIFY(!viewer->actual_size());
      QTest::keyClick(viewer, Qt::Key_Escape);
    }
  }

  void taskListShowsTheNewestFiveHundredAndKeepsTheSelection() {
    const auto data = dir->path() / "data";
    {
      const Ledger ledger(data);
      const std::string photo = photo_file("a.png").string();
      for (int i = 0; i < 600; ++i) {
        Brief brief = test_brief();
        brief.title = "Bottle " + std::to_string(i);
        const std::string id = ledger.add(Mode::Byok, photo, brief, (dir->path() / "out").string());
        // Distinct creation times, oldest first.
        test::LedgerAccess::db(ledger, true, [&](SqliteDb& conn) {
          Statement(conn.get(), "UPDATE jobs SET created = ? WHERE id = ?").bind(1, 1000.0 + i).bind(2, id).step();
        });
      }
    }
    Window w(data, server.get(), protection);
    QCOMPARE(w.tree()->topLevelItemCount(), 500);
    QCOMPARE(w.tree()->topLevelItem(0)->text(2), QString("Bottle 599"));
    QCOMPARE(w.tree()->topLevelItem(499)->text(2), QString("Bottle 100"));
    QCOMPARE(w.tree()->topLevelItem(0)->text(0), QString::fromUtf8("byok / 自有 API"));
    QCOMPARE(w.tree()->topLevelItem(0)->text(1), QString::fromUtf8("ready / 待处理"));
    QCOMPARE(w.tree()->topLevelItem(0)->text(3), QString("a.png"));
    QVERIFY(w.tree()->topLevelItem(0)->text(4).startsWith("1970-01-01"));  // the creation time set below
    QCOMPARE(w.tree()->headerItem()->text(1), QString::fromUtf8("Status / 状态"));

    w.tree()->setCurrentItem(w.tree()->topLevelItem(3));
    const std::string id = w.tree()->topLevelItem(3)->data(0, Qt::UserRole).toString().toStdString();
    QCOMPARE(w.find<QPlainTextEdit>("detail")->toPlainText().toStdString(),
             w.tree()->topLevelItem(3)->text(2).toStdString() +
                 "  ·  a.png  ·  ready / 待处理  ·  byok / 自有 API\nOutput / 输出: " + w.app.ledger().get(id).output +
                 "\nTask ID / 任务编号: " + id + " | Cloud ID: — | BYOK request attempts / 请求次数: 0");
    w.app.ledger().update(id, {.note = "Needs a look", .status = Status::Attention});
    w.click("refresh");
    QCOMPARE(w.tasks()->selected()->id, id);
    QCOMPARE(w.tree()->currentItem()->text(1), QString::fromUtf8("attention / 需处理"));
    // The list by status.
    w.find<QComboBox>("status_filter")->setCurrentIndex(4);  // attention
    int shown = 0;
    for (int i = 0; i < w.tree()->topLevelItemCount(); ++i) shown += !w.tree()->topLevelItem(i)->isHidden();
    QCOMPARE(shown, 1);
    QCOMPARE(w.tasks()->selected()->id, id);
    QVERIFY(w.find<QPlainTextEdit>("detail")->toPlainText().contains("\nNeeds a look\n"));
    // A filter that hides the selected task leaves nothing of it shown, nor selected for a button.
    w.find<QComboBox>("status_filter")->setCurrentIndex(1);  // ready
    QVERIFY(!w.tasks()->selected());
    QCOMPARE(w.find<QPlainTextEdit>("detail")->toPlainText(), QString());
    QVERIFY(w.find<PackView>("pack_view")->pictures().empty());
  }

  // A seller looks for the product: the details lead with it, its photo, status and mode, and
  // end with what the bill is checked against; every line shows without scrolling.
  void taskDetailsLeadWithTheProductAndEndWithTheBillingFacts() {
    struct Case {
      const char* name;
      Mode mode;
      const char* title;
      const char* photo;
      const char* note;
      Status status;
      const char* remote_id;
      long long attempts;
      const char* first_lines;  // what the details begin with
    };
    const Case cases[] = {
        {"a local task never run", Mode::Byok, "Travel bottle", "front.png", "", Status::Ready, nullptr, 0,
         "Travel bottle  ·  front.png  ·  ready / 待处理  ·  byok / 自有 API\n"},
        {"a paid cloud task needing a look", Mode::Cloud, "保温旅行水杯 500 毫升", "侧面.png", "The download broke off",
         Status::Attention, "IMG-0123456789abcdef01234567", 0,
         "保温旅行水杯 500 毫升  ·  侧面.png  ·  attention / 需处理  ·  cloud / 云端\nThe download broke off\n"},
        {"a finished local task that asked twice", Mode::Byok, "Travel bottle", "front.png", "Done after a retry",
         Status::Completed, nullptr, 2,
         "Travel bottle  ·  front.png  ·  completed / 已完成  ·  byok / 自有 API\nDone after a retry\n"},
    };
    Window w(dir->path() / "data", server.get(), protection);
    w.root.resize(820, 680);
    w.tabs()->setCurrentIndex(2);
    for (const Case& c : cases) {
      Brief brief = test_brief();
      brief.title = c.title;
      const std::string id = w.app.ledger().add(c.mode, photo_file(c.photo), brief, (dir->path() / "out").string(),
                                                c.mode == Mode::Cloud ? test::kOrder : "");
      JobData data = w.app.ledger().get(id).data;
      if (c.remote_id) data.remote_id = c.remote_id;
      data.call_attempts = c.attempts;
      w.app.ledger().update(id, {.data = data, .note = c.note, .status = c.status});
      w.app.refresh();
      w.tasks()->show_task(id);
      QCoreApplication::processEvents();
      const Job job = w.app.ledger().get(id);
      const std::string expected = c.first_lines + ("Output / 输出: " + job.output) + "\nTask ID / 任务编号: " + id +
                                   " | Cloud ID: " + (c.remote_id ? c.remote_id : "—") +
                                   " | BYOK request attempts / 请求次数: " + std::to_string(c.attempts);
      auto* detail = w.find<QPlainTextEdit>("detail");
      QCOMPARE(detail->toPlainText().toStdString(), expected);
      QVERIFY2(detail->verticalScrollBar()->maximum() == 0, c.name);
    }
  }

  void resumeChecksTheTasksOwnOrderKeyAndMode() {
    Window w(dir->path() / "data", server.get(), protection);
    const std::string photo = photo_file("a.png").string();
    const std::string out = (dir->path() / "out").string();
    const std::string cloud_id = w.app.ledger().add(Mode::Cloud, photo, test_brief(), out, "PT-TEST-0001");
    const std::string byok_id = w.app.ledger().add(Mode::Byok, photo, test_brief(), out);
    w.app.refresh();
    const auto select = [&](const std::string& id) {
      for (int i = 0; i < w.tree()->topLevelItemCount(); ++i)
        if (w.tree()->topLevelItem(i)->data(0, Qt::UserRole).toString().toStdString() == id)
          w.tree()->setCurrentItem(w.tree()->topLevelItem(i));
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
    QCOMPARE(
        last().text,
        std::string(
            "No saved scene: one new billable image request will be made. Earlier requests: 0; check your "
            "provider's bill first / 无缓存场景：将发起一次可能计费的生图请求。此前请求次数：0，请先核查供应商账单。"));
    QVERIFY(!w.app.busy());
    QCOMPARE(w.app.ledger().get(byok_id).status, Status::Ready);
    w.dialogs.answers = {true};
    w.click("resume");
    QCOMPARE(w.tabs()->currentIndex(), 2);
    QTRY_VERIFY_WITH_TIMEOUT(!w.app.busy(), 60000);
    QCOMPARE(w.app.ledger().get(byok_id).status, Status::Completed);
    QCOMPARE(w.tree()->currentItem()->text(1), QString::fromUtf8("completed / 已完成"));

    // A completed task only opens its folder; once the folder is gone, the box says so.
    const std::size_t shown = w.dialogs.shown.size();
    w.click("resume");
    QCOMPARE(w.dialogs.shown.size(), shown + 1);
    QCOMPARE(last().kind, std::string("open_folder"));
    QCOMPARE(last().text, w.app.ledger().get(byok_id).output);
    std::filesystem::remove_all(w.app.ledger().get(byok_id).output);
    w.click("resume");
    QCOMPARE(last().title, std::string("Output / 输出"));
    QCOMPARE(last().text, std::string("No output folder yet / 暂无输出目录。"));
    // Without a selection, the Generate tab's folder.
    w.tree()->clearSelection();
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
    generate(w);
    QTRY_VERIFY_WITH_TIMEOUT(!w.app.busy(), 60000);
    const std::string cloud_id = w.tasks()->tasks().at(0).id;
    QCOMPARE(w.app.ledger().get(cloud_id).status, Status::Attention);

    w.find<QAbstractButton>("mode_byok")->click();
    w.type("gemini_key", test::kGeminiKey);
    w.dialogs.answers = {true};
    generate(w);
    const std::string byok_id = w.app.ledger().recent().at(0).id;
    const std::filesystem::path byok_folder = w.app.ledger().get(byok_id).output;
    std::filesystem::create_directories(byok_folder / "product-image-pack.zip");  // the pack cannot be written
    QTRY_VERIFY_WITH_TIMEOUT(!w.app.busy(), 60000);
    QCOMPARE(w.app.ledger().get(byok_id).status, Status::Attention);
    QVERIFY(std::filesystem::exists(byok_folder / "cached-background.png"));
    std::filesystem::remove(byok_folder / "product-image-pack.zip");

    for (const std::string& id : {cloud_id, byok_id}) {
      for (int i = 0; i < w.tree()->topLevelItemCount(); ++i)
        if (w.tree()->topLevelItem(i)->data(0, Qt::UserRole).toString().toStdString() == id)
          w.tree()->setCurrentItem(w.tree()->topLevelItem(i));
      w.dialogs.answers = {true};
      w.click("resume");
      if (id == byok_id)  // its one request is paid and its scene saved: the question says so
        QCOMPARE(w.dialogs.shown.back().text,
                 std::string("A saved scene exists: no new image request will be made. Earlier requests: 1 / "
                             "已有缓存场景：不会发起新的生图请求。此前请求次数：1。"));
      QTRY_VERIFY_WITH_TIMEOUT(!w.app.busy(), 60000);
      QCOMPARE(w.app.ledger().get(id).status, Status::Completed);
    }
    QCOMPARE(w.app.ledger().get(byok_id).data.call_attempts, 1);
    const Json after = server->stats();
    QCOMPARE(after["credits_reserved"].get<int>() - before["credits_reserved"].get<int>(), 1);
    QCOMPARE(after["submissions"].get<int>() - before["submissions"].get<int>(), 1);
    QCOMPARE(after["generate_calls"].get<int>() - before["generate_calls"].get<int>(), 1);
  }

  // The Tasks tab reads only what a pack holds, however a planted or damaged folder or ZIP lies:
  // the pack's own picture names, once each, regular files only (a link is not followed, a named
  // pipe not waited on), and no member inflated beyond what a pack's picture can be.
  void aPackPreviewReadsOnlyThePacksOwnFiles() {
    const std::filesystem::path folder = dir->path() / "planted", elsewhere = dir->path() / "private.jpg";
    std::filesystem::create_directories(folder);
    const std::string picture = encode_jpeg(Image(40, 30, Rgba{200, 40, 40, 255}));
    write_file(folder / "amazon-main.jpg", picture);
    write_file(elsewhere, picture);
    std::filesystem::create_symlink(elsewhere, folder / "temu-main.jpg");
    QCOMPARE(::mkfifo((folder / "tiktok-main.jpg").c_str(), 0600), 0);
    write_file(folder / "notes.jpg", picture);  // a picture's name, not one of the pack's
    Json outputs = Json::array();
    for (const char* name : {"temu-main.jpg", "tiktok-main.jpg", "notes.jpg", "../private.jpg"})
      outputs.push_back({{"name", name}});
    for (int i = 0; i < 20000; ++i) outputs.push_back({{"name", "amazon-main.jpg"}});
    write_file(folder / "manifest.json", dump_json(Json{{"outputs", outputs}}, JsonLayout::OneLine));

    // A ZIP whose one picture inflates to 200 MB of nothing.
    const std::filesystem::path bomb = dir->path() / "bomb";
    std::filesystem::create_directories(bomb);
    {
      const std::string nothing(200u << 20, '\0');
      const std::string manifest = R"({"outputs": [{"name": "amazon-main.jpg"}]})";
      write_zip(bomb / "product-image-pack.zip", {{"manifest.json", manifest}, {"amazon-main.jpg", nothing}});
    }

    // Each in a child of its own: a wait on the pipe ends it, and its memory is its own to measure.
    const auto in_child = [](const std::function<int()>& body) {
      const pid_t pid = ::fork();
      if (pid == 0) {
        ::alarm(20);
        std::_Exit(body());
      }
      int status = 0;
      ::waitpid(pid, &status, 0);
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    };
    QCOMPARE(in_child([&] {
               const std::vector<PackPicture> shown = pack_pictures(folder, 64);
               return shown.size() == 1 && shown[0].name == "amazon-main.jpg" ? 0 : 1;
             }),
             0);
    QCOMPARE(in_child([&] { return pack_picture(folder, "temu-main.jpg").isNull() ? 0 : 1; }), 0);
    // The child's peak memory growth in MB while `refused` runs, or 200 when it showed something.
    const auto grown_mb = [](const std::function<bool()>& refused) {
      std::ofstream("/proc/self/clear_refs") << "5";
      const auto peak = [] {
        std::ifstream status("/proc/self/status");
        for (std::string line; std::getline(status, line);)
          if (line.starts_with("VmHWM:")) return std::stol(line.substr(6)) / 1024;
        return 0L;
      };
      const long before = peak();
      if (!refused()) return 200;
      return static_cast<int>(std::min(peak() - before, 100L));
    };
    QVERIFY(in_child([&] { return grown_mb([&] { return pack_pictures(bomb, 64).empty(); }); }) < 50);
    QVERIFY(in_child([&] { return grown_mb([&] { return pack_picture(bomb, "amazon-main.jpg").isNull(); }); }) < 50);
  }

  // A picture is decoded as the kind its name says, never as what its bytes look like: a PNG
  // under a JPEG's name (or a JPEG under the cutout's) is not the pack's picture, whether the
  // pack is read from its folder or from its ZIP.
  void aPackPreviewDecodesEachPictureAsTheKindItsNameSays() {
    const std::string jpeg = encode_jpeg(Image(40, 30, Rgba{200, 40, 40, 255}));
    const std::string png = encode_png(Image(40, 30, Rgba{40, 200, 40, 255}));
    const std::vector<std::pair<std::string, std::string>> files = {
        {"amazon-main.jpg", png}, {"temu-main.jpg", jpeg}, {"product-cutout.png", jpeg}, {"tiktok-main.jpg", jpeg}};
    Json outputs = Json::array();
    for (const auto& [name, bytes] : files) outputs.push_back({{"name", name}});
    const std::string manifest = dump_json(Json{{"outputs", outputs}}, JsonLayout::OneLine);
    for (const bool zipped : {false, true}) {
      const std::filesystem::path folder = dir->path() / (zipped ? "zipped" : "unpacked");
      std::filesystem::create_directories(folder);
      std::vector<ZipMember> members{{"manifest.json", manifest}};
      for (const auto& [name, bytes] : files) members.push_back({name, bytes});
      if (zipped) {
        write_zip(folder / "product-image-pack.zip", members);
      } else {
        for (const ZipMember& m : members) write_file(folder / m.name, m.bytes);
      }
      std::vector<std::string> shown;
      for (const PackPicture& p : pack_pictures(folder, 64)) shown.push_back(p.name.toStdString());
      QCOMPARE(shown, (std::vector<std::string>{"temu-main.jpg", "tiktok-main.jpg"}));
      QVERIFY(pack_picture(folder, "amazon-main.jpg").isNull());
      QVERIFY(pack_picture(folder, "product-cutout.png").isNull());
      QCOMPARE(pack_picture(folder, "temu-main.jpg").size(), QSize(40, 30));
    }
  }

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
      const Json before = server->stats();
      server->faults(c.fault);
      w.dialogs.answers = {true};
      generate(w);
      QTRY_VERIFY_WITH_TIMEOUT(!w.app.busy(), 60000);
      const std::string id = w.tasks()->tasks().at(0).id;
      QCOMPARE(w.app.ledger().get(id).status, Status::Attention);
      QCOMPARE(w.app.ledger().get(id).note, c.note);
      QCOMPARE(w.app.status_text(),
               std::string("0 done, 1 needs attention; see Tasks / 0 个完成，1 个需要处理，请查看任务页。"));
      QVERIFY(!w.find<QPushButton>("tasks_link")->isVisible());  // the seller is on the Tasks tab already
      QVERIFY2(!w.app.ledger().recent().at(0).note.starts_with("Task stopped"), c.name);

      w.tree()->setCurrentItem(w.tree()->topLevelItem(0));
      w.click("resume");
      QTRY_VERIFY_WITH_TIMEOUT(!w.app.busy(), 60000);
      QCOMPARE(w.app.ledger().get(id).status, Status::Completed);
      const Json after = server->stats();
      QCOMPARE(after["credits_reserved"].get<int>() - before["credits_reserved"].get<int>(), 1);
    }
  }

  // A disk that fills while a paid pack downloads: the seller learns that the disk is full and
  // about how much the pack needs, no partial file stays, and Resume offers another folder and
  // only downloads again.
  void aDiskThatFillsDuringAPaidDownloadGetsAnotherFolderWithoutOrderingAgain() {
    const std::filesystem::path small = dir->path() / "small-disk";
    std::filesystem::create_directories(small);
    if (::mount("tmpfs", small.c_str(), "tmpfs", 0, "size=4m") != 0) QSKIP("a small disk of its own needs mount rights");
    const std::shared_ptr<void> unmount(nullptr, [&](void*) { ::umount2(small.c_str(), MNT_DETACH); });
    Window w(dir->path() / "data", server.get(), protection);
    fill_form(w, {photo_file("a.png")});
    w.type("output", QString::fromStdString((small / "packs").string()));
    // The pack arrives a moment late; meanwhile the disk fills up.
    server->faults(Json{{"delay_headers_ms", 1500}, {"times", 1}, {"path", "/files/product-image-pack.zip"}});
    w.dialogs.answers = {true};
    generate(w);
    QTRY_VERIFY_WITH_TIMEOUT(!w.tasks()->tasks().empty(), 20000);
    const std::string id = w.tasks()->tasks().at(0).id;
    QTRY_VERIFY_WITH_TIMEOUT(w.app.ledger().get(id).data.submitted(), 20000);
    {
      std::ofstream filler(small / "filler", std::ios::binary);
      const std::string block(64 << 10, 'x');
      while (filler.write(block.data(), static_cast<std::streamsize>(block.size()))) {
      }
    }
    QTRY_VERIFY_WITH_TIMEOUT(!w.app.busy(), 60000);
    const Job stopped = w.app.ledger().get(id);
    QCOMPARE(stopped.status, Status::Attention);
    const long long needed_mb = static_cast<long long>(pack_space_estimate(brief_from_json(stopped.data.brief)) >> 20);
    QCOMPARE(stopped.note, disk_full_note(needed_mb, true, false));
    QVERIFY(!std::filesystem::exists(std::filesystem::path(stopped.output) / "product-image-pack.part"));

    const Json before = server->stats();
    const std::filesystem::path roomy = dir->path() / "roomy";
    w.dialogs.folder = QString::fromStdString(roomy.string());
    w.dialogs.answers = {true};
    w.tasks()->show_task(id);
    w.click("resume");
    QCOMPARE(w.dialogs.shown.back().kind, std::string("choose_folder"));
    const auto asked = w.dialogs.shown.end() - 2;
    QCOMPARE(asked->kind, std::string("ask"));
    QVERIFY2(asked->text.starts_with("The disk holding this task's output folder is full: its pack needs about " +
                                     std::to_string(needed_mb) + " MB"),
             asked->text.c_str());
    QVERIFY(asked->text.find("it is only downloaded again, never ordered again") != std::string::npos);
    QTRY_VERIFY_WITH_TIMEOUT(!w.app.busy(), 60000);
    const Job done = w.app.ledger().get(id);
    QCOMPARE(done.status, Status::Completed);
    QVERIFY(std::filesystem::path(done.output).parent_path() == roomy);
    const Json after = server->stats();
    QCOMPARE(after["credits_reserved"].get<int>(), before["credits_reserved"].get<int>());
    QCOMPARE(after["submissions"].get<int>(), before["submissions"].get<int>());
    QCOMPARE(after["downloads"].get<int>() - before["downloads"].get<int>(), 1);
  }

  // Own key, with the data folder and the packs on one disk as on most computers: the disk fills
  // while the image request is out, leaving room for the scene but not for the pack. The task
  // stops saying so (never left running), no half pack stays, and Resume offers another folder
  // and reuses the saved scene.
  void aDiskThatFillsDuringALocalRenderStopsTheTaskAndTheResumeReusesTheScene() {
    const std::filesystem::path small = dir->path() / "small-disk";
    std::filesystem::create_directories(small);
    if (::mount("tmpfs", small.c_str(), "tmpfs", 0, "size=24m") != 0)
      QSKIP("a small disk of its own needs mount rights");
    const std::shared_ptr<void> unmount(nullptr, [&](void*) { ::umount2(small.c_str(), MNT_DETACH); });
    Window w(small / "data", server.get(), protection);
    fill_form(w, {photo_file("a.png")});
    w.find<QAbstractButton>("mode_byok")->click();
    w.type("gemini_key", test::kGeminiKey);
    // One whole pack first, elsewhere, to learn the room its scene and pictures take.
    w.type("output", QString::fromStdString((dir->path() / "measured").string()));
    w.dialogs.answers = {true};
    generate(w);
    QTRY_VERIFY_WITH_TIMEOUT(!w.app.busy(), 60000);
    const Job measured = w.app.ledger().get(w.app.ledger().recent().at(0).id);
    QCOMPARE(measured.status, Status::Completed);
    std::uintmax_t scene = 0, pictures = 0;
    for (const auto& entry : std::filesystem::directory_iterator(measured.output))
      (entry.path().filename() == "cached-background.png" ? scene : pictures) += entry.file_size();

    w.type("output", QString::fromStdString((small / "packs").string()));
    server->faults(Json{{"delay_headers_ms", 1500}, {"times", 1}, {"path", ":generateContent"}});
    const Json before = server->stats();
    w.dialogs.answers = {true};
    generate(w);
    QTRY_VERIFY_WITH_TIMEOUT(server->stats()["generate_calls"] != before["generate_calls"], 20000);
    {
      std::ofstream filler(small / "filler", std::ios::binary);
      const std::string block(64 << 10, 'x');
      while (filler.write(block.data(), static_cast<std::streamsize>(block.size()))) {
      }
    }
    std::filesystem::resize_file(small / "filler", std::filesystem::file_size(small / "filler") - scene - pictures / 3);
    QTRY_VERIFY_WITH_TIMEOUT(!w.app.busy(), 60000);
    const std::string id = w.app.ledger().recent().at(0).id;
    const Job stopped = w.app.ledger().get(id);
    QCOMPARE(stopped.status, Status::Attention);
    const std::uint64_t needed = pack_space_estimate(brief_from_json(stopped.data.brief));
    QCOMPARE(stopped.note, disk_full_note(static_cast<long long>((needed + (1u << 20) - 1) >> 20), false, true));
    std::vector<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(stopped.output))
      left.push_back(entry.path().filename().string());
    QCOMPARE(left, std::vector<std::string>{"cached-background.png"});

    const std::filesystem::path roomy = dir->path() / "roomy";
    w.dialogs.folder = QString::fromStdString(roomy.string());
    w.dialogs.answers = {true, true};
    w.tasks()->show_task(id);
    w.click("resume");
    QTRY_VERIFY_WITH_TIMEOUT(!w.app.busy(), 60000);
    const Job done = w.app.ledger().get(id);
    QCOMPARE(done.status, Status::Completed);
    QCOMPARE(std::filesystem::path(done.output).parent_path(), roomy);
    QCOMPARE(done.data.call_attempts, 1);
    QCOMPARE(server->stats()["generate_calls"].get<int>() - before["generate_calls"].get<int>(), 1);
  }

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
    QVERIFY(w.app.ledger().recent().empty());
    w.find<QAbstractButton>("mode_cloud")->click();
    w.type("output", QString::fromStdString(out.string()));

    // A paid cloud job whose folder vanishes (a file now stands in its place) before its pack
    // arrives: the pack is only downloaded again, into a folder the seller chooses.
    server->faults(Json{{"body", "truncate"}, {"times", 1}, {"path", "/files/product-image-pack.zip"}});
    w.dialogs.answers = {true};
    generate(w);
    QTRY_VERIFY_WITH_TIMEOUT(!w.app.busy(), 60000);
    const std::string id = w.tasks()->tasks().at(0).id;
    std::filesystem::remove_all(out);
    write_file(out, "not a folder");
    w.tree()->setCurrentItem(w.tree()->topLevelItem(0));
    w.dialogs.answers = {false};
    w.click("resume");
    QCOMPARE(w.dialogs.shown.back().kind, std::string("ask"));
    QVERIFY2(w.dialogs.shown.back().text.find("The pack is paid for: it is only downloaded again") != std::string::npos,
             w.dialogs.shown.back().text.c_str());
    QCOMPARE(w.app.ledger().get(id).status, Status::Attention);  // declined: nothing moves or runs
    w.dialogs.answers = {true};
    w.dialogs.folder = QString::fromStdString((dir->path() / "elsewhere").string());
    w.click("resume");
    QTRY_VERIFY_WITH_TIMEOUT(!w.app.busy(), 60000);
    const Job job = w.app.ledger().get(id);
    QCOMPARE(job.status, Status::Completed);
    const std::string name = task_folder_name("TB-1", dir->path() / "a.png", id);
    QCOMPARE(job.output, (dir->path() / "elsewhere" / name).string());
    QVERIFY(std::filesystem::is_regular_file(dir->path() / "elsewhere" / name / "product-image-pack.zip"));
    const Json after = server->stats();
    QCOMPARE(after["credits_reserved"].get<int>() - before["credits_reserved"].get<int>(), 1);
    QCOMPARE(after["submissions"].get<int>() - before["submissions"].get<int>(), 1);
    QCOMPARE(after["downloads"].get<int>() - before["downloads"].get<int>(), 2);
  }

  // A batch that was killed leaves a task needing a look, one paused and one never started: the
  // start-up line counts the two a resume takes on beside the one needing a look.
  void startUpCountsTheTasksLeftToResume() {
    const auto data = dir->path() / "data";
    {
      const Ledger ledger(data);
      const std::string photo = photo_file("a.png").string();
      const std::string out = (dir->path() / "out").string();
      ledger.update(ledger.add(Mode::Byok, photo, test::valid_typed_brief(), out), {.status = Status::Attention});
      ledger.update(ledger.add(Mode::Byok, photo, test::valid_typed_brief(), out), {.status = Status::Paused});
      ledger.add(Mode::Byok, photo, test::valid_typed_brief(), out);
    }
    Window w(data, server.get(), protection);
    QCOMPARE(w.app.status_text(), std::string("1 task needs your attention and 2 are ready to resume; see Tasks / 1 "
                                              "个任务需要处理，2 个任务待继续，请查看任务页。"));
    QVERIFY(w.find<QPushButton>("tasks_link")->isVisible());
  }

  void startUpSaysWhichTasksNeedTheSellerAndLeadsThere() {
    const auto data = dir->path() / "data";
    {
      const Ledger ledger(data);
      const std::string photo = photo_file("a.png").string();
      const std::string out = (dir->path() / "out").string();
      ledger.update(ledger.add(Mode::Byok, photo, test_brief(), out), {.note = "x", .status = Status::Attention});
      const std::string paid = ledger.add(Mode::Cloud, photo, test_brief(), out, test::kOrder);
      JobData d = ledger.get(paid).data;
      d.remote_id = "IMG-0123456789abcdef01234567";
      ledger.update(paid, {.data = d, .status = Status::Running});  // the workbench ended while it ran
    }
    Window w(data, server.get(), protection);
    QCOMPARE(w.app.status_text(),
             std::string("2 tasks need your attention; see Tasks / 2 个任务需要处理，请查看任务页。"));
    QVERIFY(w.find<QPushButton>("tasks_link")->isVisible());
    w.click("tasks_link");
    QCOMPARE(w.tabs()->currentIndex(), 2);
    QCOMPARE(w.tasks()->tasks().at(0).note, std::string(CLOUD_INTERRUPTED_NOTE));
  }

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

  // A batch that starts is shown from its first task, whatever the list showed before.
  void aStartingBatchIsSelectedAndInView() {
    Window w(dir->path() / "data", server.get(), protection);
    const std::string out = (dir->path() / "out").string();
    const std::filesystem::path old_photo = photo_file("old.png");
    std::vector<std::string> older;
    for (int i = 0; i < 40; ++i)
      older.push_back(w.app.ledger().add(Mode::Byok, old_photo, test_brief(), out));
    w.app.refresh();
    w.tasks()->show_task(older.front());  // the oldest, at the bottom of the list
    w.find<QAbstractButton>("mode_byok")->click();
    fill_form(w, {photo_file("a.png"), photo_file("b.png")});
    w.type("gemini_key", test::kGeminiKey);
    w.dialogs.answers = {true};
    generate(w);
    QTRY_VERIFY_WITH_TIMEOUT(!w.app.busy(), 60000);
    const std::optional<Job> shown = w.tasks()->selected();
    QVERIFY(shown);
    QVERIFY(std::find(older.begin(), older.end(), shown->id) == older.end());
    QCOMPARE(w.app.ledger().get(shown->id).data.source, std::filesystem::canonical(dir->path() / "a.png").string());
    QTreeWidget* tree = w.tree();
    QVERIFY(tree->viewport()->rect().intersects(tree->visualItemRect(tree->currentItem())));
  }

  // A paid cloud job that stopped (its download broke off, or the workbench was killed) only
  // needs collecting: "Resume all ready" takes it too, says so, and spends no credit.
  void resumeAllCollectsAPaidCloudJobThatStopped() {
    Window w(dir->path() / "data", server.get(), protection);
    fill_form(w, {photo_file("a.png")});
    server->faults(Json{{"body", "drop"}, {"path", "product-image-pack.zip"}});
    w.dialogs.answers = {true};
    generate(w);
    QTRY_VERIFY_WITH_TIMEOUT(!w.app.busy(), 60000);
    const std::string id = w.tasks()->tasks().at(0).id;
    QCOMPARE(w.app.ledger().get(id).status, Status::Attention);
    QVERIFY(w.app.ledger().get(id).data.submitted());
    server->faults(Json::object());
    const Json before = server->stats();
    w.dialogs.answers = {true};
    w.click("resume_all");
    QCOMPARE(w.dialogs.shown.back().title, std::string("Resume all ready / 全部继续"));
    QCOMPARE(w.dialogs.shown.back().text,
             texts::resume_question(true, 1, 1) + "\n" + texts::stopped_jobs_collected(1));
    QTRY_VERIFY_WITH_TIMEOUT(!w.app.busy(), 60000);
    QCOMPARE(w.app.ledger().get(id).status, Status::Completed);
    const Json after = server->stats();
    QCOMPARE(after["credits_reserved"].get<int>(), before["credits_reserved"].get<int>());
    QCOMPARE(after["submissions"].get<int>(), before["submissions"].get<int>());
  }

  // Tasks that need a look stay for the seller, beside ready ones of both modes: a local one even
  // with its scene saved, and a cloud one without a paid job.
  void resumeAllReadyTakesEachModeWithItsOwnKeyAndLeavesOtherOrdersAlone() {
    Window w(dir->path() / "data", server.get(), protection);
    const std::string out = (dir->path() / "out").string();
    const std::string other = w.app.ledger().add(Mode::Cloud, photo_file("a.png"), test_brief(), out, "PT-OTHER-0002");
    const std::string local = w.app.ledger().add(Mode::Byok, photo_file("b.png"), test_brief(), out);
    const std::string local_look = w.app.ledger().add(Mode::Byok, photo_file("b.png"), test_brief(), out);
    const std::string cloud_look = w.app.ledger().add(Mode::Cloud, photo_file("a.png"), test_brief(), out, test::kOrder);
    for (const std::string& id : {local, local_look}) {
      const std::filesystem::path folder = w.app.ledger().get(id).output;
      std::filesystem::create_directories(folder);
      write_file(folder / "cached-background.png", encode_png(Image(64, 64, Rgba{220, 230, 240, 255})));
    }
    for (const std::string& id : {local_look, cloud_look})
      w.app.ledger().update(id, {.note = INTERRUPTED_NOTE, .status = Status::Attention});
    w.app.refresh();
    w.type("order", test::kOrder);
    w.type("order_key", test::kToken);
    w.type("gemini_key", test::kGeminiKey);
    const Json before = server->stats();
    w.dialogs.answers = {true};
    w.click("resume_all");
    QCOMPARE(w.dialogs.shown.back().text,
             std::string("Resume 1 local task: up to 0 new image requests (1 has a saved scene), billed by your "
                         "provider / 继续 1 个本机任务：最多 0 次新生图请求（1 个已有缓存场景），由您的供应商计费。"));
    QTRY_VERIFY_WITH_TIMEOUT(!w.app.busy(), 60000);
    QCOMPARE(w.app.ledger().get(local).status, Status::Completed);
    QCOMPARE(w.app.ledger().get(other).status, Status::Ready);  // another order's task is left alone
    for (const std::string& id : {local_look, cloud_look}) QCOMPARE(w.app.ledger().get(id).status, Status::Attention);
    QVERIFY(server->stats() == before);  // the saved scene was used: nothing was requested or spent

    w.click("resume_all");  // only the other order's task is left
    QCOMPARE(w.dialogs.shown.back().title, std::string("Resume / 继续"));
    QCOMPARE(w.dialogs.shown.back().text,
             std::string("Enter this job's original order ID and key / 请先填写本任务原订单号及访问密钥。"));
  }

  // A batch of ten fits the list in the smallest window; a seller who wants more of the list or
  // of the pack drags the handle between them, and the window keeps that choice for the session.
  void theSellerSharesTheRoomBetweenTheListAndThePack() {
    Window w(dir->path() / "data", server.get(), protection);
    std::vector<std::string> batch;
    for (int i = 0; i < 10; ++i)
      batch.push_back(
          w.app.ledger().add(Mode::Byok, photo_file("a.png"), test_brief(), (dir->path() / "out").string()));
    w.app.ledger().update(batch[0], {.note = PUBLIC_ERROR_TEXT + std::string(" ") + PUBLIC_ERROR_TEXT});
    const std::string id = task_with_pack(w);
    w.tasks()->show_task(id);
    QTRY_VERIFY(!w.find<PackView>("pack_view")->pictures().empty());
    QTreeWidget* tree = w.tree();
    auto* split = w.find<QSplitter>("tasks_split");
    QVERIFY(split);
    const auto full_rows = [&] {
      QCoreApplication::processEvents();
      int rows = 0;
      for (int i = 0; i < tree->topLevelItemCount(); ++i)
        rows += tree->viewport()->rect().contains(tree->visualItemRect(tree->topLevelItem(i)));
      return rows;
    };
    const char* names[] = {"resume", "open_output", "pause", "refresh", "use_facts", "resume_all"};
    const auto places = [&] {
      QCoreApplication::processEvents();
      std::vector<QPoint> out;
      for (const char* name : names) out.push_back(w.find<QPushButton>(name)->mapTo(&w.root, QPoint(0, 0)));
      return out;
    };
    const auto icon = [&] { return w.find<PackView>("pack_view")->tiles(0).at(0)->iconSize().height(); };

    // A status of two lines below the tabs, with the progress bar under it, as while a batch runs.
    w.find<QProgressBar>("progress")->show();
    w.show_status(PUBLIC_ERROR_TEXT);
    // However large the window, no empty band opens under the largest pictures: the list has it.
    w.root.resize(1600, 1200);
    QCoreApplication::processEvents();
    auto* pack = w.find<PackView>("pack_view");
    QVERIFY(pack->height() == pack->maximumHeight());
    const int pack_bottom = pack->mapTo(&w.root, QPoint(0, pack->height())).y();
    const int split_bottom = split->mapTo(&w.root, QPoint(0, split->height())).y();
    QVERIFY2(pack_bottom + 8 >= split_bottom, qPrintable(QString("%1 %2").arg(pack_bottom).arg(split_bottom)));
    w.root.resize(1060, 820);
    const int large_rows = full_rows();
    w.root.resize(820, 680);
    const int small_rows = full_rows();
    QVERIFY2(small_rows >= 5, qPrintable(QString::number(small_rows)));
    QVERIFY2(large_rows > small_rows, qPrintable(QString("%1 > %2").arg(large_rows).arg(small_rows)));
    // A long note takes rows from the list while it shows, and gives them back.
    w.tasks()->show_task(batch[0]);
    QVERIFY(full_rows() < small_rows);
    w.tasks()->show_task(id);
    QCOMPARE(full_rows(), small_rows);

    // The handle shows across the page and is more than a hairline to aim at.
    QSplitterHandle* handle = split->handle(1);
    QVERIFY(handle->isVisible());
    QVERIFY(handle->height() >= 8);
    QCOMPARE(handle->width(), tree->width());

    // Dragged up by three rows through the window: the pack's pictures grow, the buttons stay.
    const std::vector<QPoint> buttons = places();
    QWindow* window = w.root.windowHandle();
    const int row = tree->visualItemRect(tree->topLevelItem(0)).height();
    const auto drag = [&](int by) {
      const QPoint from = handle->mapTo(&w.root, handle->rect().center());
      QTest::mousePress(window, Qt::LeftButton, {}, from);
      QTest::mouseMove(window, from + QPoint(0, by / 2));
      QTest::mouseMove(window, from + QPoint(0, by));
      QTest::mouseRelease(window, Qt::LeftButton, {}, from + QPoint(0, by));
    };
    const int small_icon = icon();
    drag(-3 * row);
    QCOMPARE(full_rows(), small_rows - 3);
    QVERIFY2(icon() > small_icon, qPrintable(QString("%1 > %2").arg(icon()).arg(small_icon)));
    QCOMPARE(places(), buttons);
    const int chosen = tree->height();
    // Kept when the window grows (the list takes only what the largest pictures leave) and
    // shrinks back, and while other tasks and tabs show.
    w.root.resize(1060, 820);
    QCoreApplication::processEvents();
    QVERIFY(tree->height() >= chosen);
    w.root.resize(820, 680);
    w.tabs()->setCurrentIndex(1);
    w.tabs()->setCurrentIndex(2);
    w.tree()->setCurrentItem(w.tree()->topLevelItem(5));
    QCOMPARE(tree->height(), chosen);
    QCOMPARE(places(), buttons);
    // Dragged back down, the list shows more rows again; never so far that the page scrolls.
    drag(6 * row);
    QVERIFY(full_rows() >= small_rows);
    QCOMPARE(places(), buttons);
    auto* scroller = qobject_cast<QScrollArea*>(w.find<QWidget>("history")->parentWidget()->parentWidget());
    QCOMPARE(scroller->verticalScrollBar()->maximum(), 0);
  }

  void tasksButtonsStayPutWhateverIsShown() {
    Window w(dir->path() / "data", server.get(), protection);
    w.root.resize(820, 680);
    w.tabs()->setCurrentIndex(2);
    w.find<QAbstractButton>("mode_byok")->click();
    w.type("gemini_key", test::kGeminiKey);
    fill_form(w, {photo_file("a.png")});
    w.dialogs.answers = {true};
    generate(w);
    QTRY_VERIFY_WITH_TIMEOUT(!w.app.busy(), 60000);
    const std::string long_note =
        w.app.ledger().add(Mode::Byok, photo_file("b.png"), test_brief(), (dir->path() / "o").string());
    w.app.ledger().update(long_note,
                        {.note = PUBLIC_ERROR_TEXT + std::string(" ") + PUBLIC_ERROR_TEXT, .status = Status::Attention});
    w.app.refresh();

    const char* names[] = {"resume", "open_output", "pause", "refresh", "use_facts"};
    const auto places = [&] {
      QCoreApplication::processEvents();
      std::vector<QPoint> out;
      for (const char* name : names) out.push_back(w.find<QPushButton>(name)->mapTo(&w.root, QPoint(0, 0)));
      return out;
    };
    w.tree()->clearSelection();
    w.find<QProgressBar>("progress")->hide();
    w.show_status("Ready");
    const std::vector<QPoint> first = places();
    w.tree()->setCurrentItem(w.tree()->topLevelItem(1));  // the finished pack, with thumbnails
    QTRY_VERIFY(!w.find<PackView>("pack_view")->pictures().empty());
    QCOMPARE(places(), first);
    w.tree()->setCurrentItem(w.tree()->topLevelItem(0));  // the long note
    QCOMPARE(places(), first);
    // The billing facts show without scrolling.
    QCOMPARE(w.find<QPlainTextEdit>("detail")->verticalScrollBar()->maximum(), 0);
    QVERIFY(w.find<QPlainTextEdit>("detail")->toPlainText().contains("BYOK request attempts"));
    w.find<QProgressBar>("progress")->show();
    w.show_status(std::string(PUBLIC_ERROR_TEXT) + "\n" + PUBLIC_ERROR_TEXT);
    QCOMPARE(places(), first);
    // With a finished pack shown the page itself does not scroll in the smallest window:
    // scrolling would move the buttons.
    w.tree()->setCurrentItem(w.tree()->topLevelItem(1));
    w.show_status(PUBLIC_ERROR_TEXT);  // two lines here, with the progress bar under them
    QCoreApplication::processEvents();
    auto* scroller = qobject_cast<QScrollArea*>(w.find<QWidget>("history")->parentWidget()->parentWidget());
    QVERIFY(scroller);
    QCOMPARE(scroller->verticalScrollBar()->maximum(), 0);
    QCOMPARE(scroller->horizontalScrollBar()->maximum(), 0);
  }
};

}  // namespace pictora

QTEST_MAIN(pictora::TasksTest)
#include "tasks_test.moc"
