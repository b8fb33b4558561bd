// The Generate tab as a seller uses it, against pictora-devserver: photos chosen, dropped and
// reduced, the checks before anything is billed, the cost question, and whole batches in both
// modes with the server's billing counters.
#include "tabs_fixture.h"
#include "desktop/photo_icons.h"

#include <QStandardPaths>

namespace pictora {

class GenerateTest : public QObject, TabsFixture {
  Q_OBJECT

 private slots:
  void initTestCase() { start_server(); }
  void cleanupTestCase() { server.reset(); }
  void init() { fresh_folder(); }

  void choosingPhotosShowsTheirNamesAndRefusesMoreThanTen() {
    Window w(dir->path() / "data", server.get(), protection);
    w.dialogs.files = {"/photos/a.png", "/photos/b.jpg"};
    w.click("choose_files");
    QCOMPARE(w.dialogs.shown.back().text, std::string("Product images (*.png *.jpg *.jpeg *.webp *.heic *.heif)"));
    // The first time, in the seller's pictures folder, not wherever the program was started.
    QCOMPARE(w.dialogs.opened_in, QStandardPaths::writableLocation(QStandardPaths::PicturesLocation));
    QVERIFY(!w.dialogs.opened_in.isEmpty());
    QCOMPARE(w.find<QLabel>("file_label")->text(), QString::fromUtf8("2 image(s) / 张: a.png, b.jpg"));
    for (int i = 0; i < 11; ++i) w.dialogs.files << QString("/photos/%1.png").arg(i);
    w.click("choose_files");
    QCOMPARE(w.dialogs.shown.back().title, std::string("Batch / 批量"));
    QCOMPARE(w.dialogs.shown.back().text, std::string("Choose at most 10 images / 每批最多 10 张。"));
    QCOMPARE(w.photos().size(), std::size_t{2});
    QCOMPARE(w.find<QLabel>("file_label")->text(), QString::fromUtf8("2 image(s) / 张: a.png, b.jpg"));
    w.dialogs.files.clear();  // cancelled
    w.click("choose_files");
    QCOMPARE(w.photos().size(), std::size_t{2});
    w.dialogs.folder = "/srv/packs";
    w.click("choose_output");
    QCOMPARE(w.text("output"), std::string("/srv/packs"));
  }

  // Photos dropped on the Generate tab, as a seller drags them from a file manager: files and a
  // folder (its images), each shown with its facts or its refusal, one removed, the batch capped.
  void droppedPhotosShowAsThumbnailsThatCanBeRemoved() {
    write_file(dir->path() / "notes.png", "not a picture at all");
    std::filesystem::create_directories(dir->path() / "more");
    for (const char* name : {"d.png", "e.PNG", "readme.txt"}) write_file(dir->path() / "more" / name, "x");
    write_file(dir->path() / "more" / "d.png", encode_png(test::self_test_sample()));
    const std::filesystem::path a = photo_file("a.png"), b = photo_file("b.png");
    const std::filesystem::path data = dir->path() / "data";
    {
      Window w(data, server.get(), protection);
      w.tabs()->setCurrentIndex(1);
      const auto drop = [&](QWidget* target, const std::vector<std::filesystem::path>& paths) {
        QMimeData mime;
        QList<QUrl> urls;
        for (const auto& p : paths) urls << QUrl::fromLocalFile(QString::fromStdString(p.string()));
        mime.setUrls(urls);
        mime.setText(urls.first().toString());
        QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(target, &enter);
        QVERIFY(enter.isAccepted());
        QDropEvent dropped(QPointF(5, 5), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(target, &dropped);
      };
      const auto names = [&] {
        QStringList out;
        for (const auto& f : w.photos()) out << QString::fromStdString(f.filename().string());
        return out;
      };
      drop(w.find<QWidget>("workbench"), {a, dir->path() / "notes.png", b});
      QCOMPARE(names(), (QStringList{"a.png", "notes.png", "b.png"}));
      QTRY_COMPARE(w.find<PhotoStrip>("photo_strip")->checking(), 0);
      const auto tile = [&](const char* name) { return w.find<QFrame>((std::string("photo_") + name).c_str()); };
      // A tile added to the shown strip is shown, and placed, at a later turn of the event loop.
      QTRY_VERIFY(tile("a.png")->isVisible() && tile("notes.png")->isVisible());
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
      QCOMPARE(w.find<QLabel>("file_label")->text(), QString::fromUtf8("2 image(s) / 张: a.png, b.png"));

      // A folder adds its images; a photo already chosen is not added twice; dropped on an entry,
      // a file is a photo, not text for the entry.
      const QString title = w.find<QLineEdit>("title")->text();
      drop(w.find<QLineEdit>("title"), {dir->path() / "more", a});
      QCOMPARE(names(), (QStringList{"a.png", "b.png", "d.png", "e.PNG"}));
      QCOMPARE(w.find<QLineEdit>("title")->text(), title);
      std::vector<std::filesystem::path> many;
      for (int i = 0; i < 8; ++i) many.push_back(dir->path() / ("many-" + std::to_string(i) + ".png"));
      drop(w.find<QWidget>("workbench"), many);
      QCOMPARE(w.photos().size(), std::size_t{10});
      QCOMPARE(w.dialogs.shown.back().text,
               std::string("At most 10 images per batch: 2 not added / 每批最多 10 张：2 张未添加。"));
      QTRY_COMPARE(w.find<PhotoStrip>("photo_strip")->checking(), 0);
      QCOMPARE(tile("many-0.png")->findChild<QLabel*>("photo_problem")->text(),
               QString::fromUtf8("not found / 找不到该文件"));
      w.app.close();
    }
    // The chooser opens where the photos last came from, after a restart too.
    Window again(data, server.get(), protection);
    again.click("choose_files");
    QCOMPARE(again.dialogs.opened_in, QString::fromStdString(dir->path().string()));
  }

  // A phone's 24-megapixel JPEG and its HEIC photos are refused as they are, and the tile offers a
  // copy that fits; the copy joins the batch in the photo's place and is what the task records.
  void oversizedAndHeicPhotosAreOfferedACopyThatFits() {
    Window w(dir->path() / "data", server.get(), protection);
    w.tabs()->setCurrentIndex(1);
    const std::filesystem::path big = dir->path() / "phone-24mp.jpg", heic = dir->path() / "phone.heic";
    write_file(big, encode_jpeg(Image(6000, 4000, Rgba{150, 150, 150, 255})));
    const std::string heic_photo = test::heic_bytes(640, 480);
    std::vector<std::filesystem::path> photos{big};
    if (!heic_photo.empty()) {  // where the image library reads HEIF
      write_file(heic, heic_photo);
      photos.push_back(heic);
    }
    const std::string before = read_file(big);
    w.generate()->add_photos(photos);
    QTRY_COMPARE_WITH_TIMEOUT(w.find<PhotoStrip>("photo_strip")->checking(), 0, 20000);
    const auto tile = [&](const std::filesystem::path& p) {
      return w.find<QFrame>(("photo_" + p.filename().string()).c_str());
    };
    QCOMPARE(tile(big)->findChild<QLabel*>("photo_problem")->text(),
             QString::fromUtf8("24.0 megapixels, over the 20-megapixel limit / 24.0 百万像素，超过 2000 万像素上限"));
    QPushButton* offer = tile(big)->findChild<QPushButton*>("reduce_photo");
    QCOMPARE(offer->text(), QString::fromUtf8("Use a reduced copy (20 MP)\n使用缩小副本"));
    QTest::mouseClick(offer, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(w.photos().at(0) != big, 20000);
    const std::filesystem::path copy = w.photos().at(0);
    QCOMPARE(copy.parent_path().parent_path(), dir->path() / "data" / "reduced");
    QCOMPARE(copy.stem(), big.stem());  // the tile and the pack's folder show the photo's name
    QCOMPARE(read_file(big), before);  // the original is untouched
    if (!heic_photo.empty()) {
      QCOMPARE(tile(heic)->findChild<QLabel*>("photo_problem")->text(),
               QString::fromUtf8("HEIC/HEIF is not supported; use a JPEG copy / 不支持 HEIC/HEIF，请使用 JPEG 副本"));
      QTest::mouseClick(tile(heic)->findChild<QPushButton*>("reduce_photo"), Qt::LeftButton);
      QTRY_VERIFY_WITH_TIMEOUT(w.photos().at(1).extension() == ".jpg", 20000);
    }
    QTRY_COMPARE_WITH_TIMEOUT(w.find<PhotoStrip>("photo_strip")->checking(), 0, 20000);
    for (const auto& photo : w.photos()) QVERIFY(!tile(photo)->findChild<QLabel*>("photo_problem"));

    // The task made from it records the copy and the copy's own hash.
    w.find<QAbstractButton>("mode_byok")->click();
    fill_form(w, w.photos());
    w.type("gemini_key", test::kGeminiKey);
    w.dialogs.answers = {true};
    generate(w);
    QTRY_VERIFY_WITH_TIMEOUT(!w.app.busy(), 60000);
    const Job job = w.app.ledger().get(w.app.ledger().recent().back().id);
    QCOMPARE(job.data.source, copy.string());
    QCOMPARE(job.data.source_hash, sha256_hex(read_file(copy)));
  }

  // A product photo too small for the pack is pointed out on its tile and again in the cost
  // question, before anything is paid.
  // A cut-out product `width` pixels wide and one and a half times as high.
  std::filesystem::path small_product(const std::string& name, int width) {
    Image cut(300, 300, Rgba{0, 0, 0, 0});
    for (int y = 75; y < 75 + width * 3 / 2; ++y)
      for (int x = 100; x < 100 + width; ++x) cut.row(y)[x * 4 + 3] = 255, cut.row(y)[x * 4] = 40;
    const std::filesystem::path path = dir->path() / name;
    write_file(path, encode_png(cut));
    return path;
  }

  void aSmallProductIsPointedOutBeforePaying() {
    Window w(dir->path() / "data", server.get(), protection);
    w.tabs()->setCurrentIndex(1);
    const std::filesystem::path small = small_product("small.png", 100);
    w.find<QAbstractButton>("mode_byok")->click();
    w.type("gemini_key", test::kGeminiKey);
    fill_form(w, {});
    w.generate()->add_photos({small});
    QTRY_COMPARE_WITH_TIMEOUT(w.find<PhotoStrip>("photo_strip")->checking(), 0, 20000);
    const QString warning = QString::fromUtf8(
        "the photo is small: results may look soft (enlarged 9.4×) / 图片较小：成品放大 9.4 倍，可能不够清晰");
    QLabel* note = w.find<QFrame>("photo_small.png")->findChild<QLabel*>("photo_warning");
    QStringList labels;
    for (QLabel* l : w.find<QFrame>("photo_small.png")->findChildren<QLabel*>()) labels << l->text();
    QVERIFY2(note, qPrintable(labels.join(" | ")));
    QCOMPARE(note->text(), warning);
    w.dialogs.answers = {false};
    generate(w);
    QCOMPARE(w.dialogs.shown.back().title, std::string("Confirm cost / 确认费用"));
    QVERIFY2(w.dialogs.shown.back().text.ends_with("\nCheck before paying / 付费前请检查：\n• small.png: " +
                                                   warning.toStdString() + "\n" + texts::IF_WARNED),
             w.dialogs.shown.back().text.c_str());
    QVERIFY(w.app.ledger().recent().empty());
  }

  // Words the screen lets through but asks a person to confirm (a brand the product fits, a
  // vague green claim) are listed apart in the cost question, before anything is paid for.
  void wordsToConfirmAreListedBeforePaying() {
    Window w(dir->path() / "data", server.get(), protection);
    fill_form(w, {photo_file("a.png")});
    w.type("features", "Replacement filter for Dyson V8; eco-friendly steel");
    w.dialogs.answers = {false};
    const Json before = server->stats();
    generate(w);
    QCOMPARE(w.dialogs.shown.back().title, std::string("Confirm cost / 确认费用"));
    const std::string& text = w.dialogs.shown.back().text;
    const std::size_t at = text.find(texts::CONFIRM_WORDS);
    QVERIFY2(at != std::string::npos, text.c_str());
    const std::string words = text.substr(at);
    QVERIFY2(words.find("Dyson\" (") != std::string::npos, text.c_str());  // the brand the filter fits
    QVERIFY2(words.find("\"eco-friendly\"") != std::string::npos, text.c_str());
    QVERIFY(w.app.ledger().recent().empty());
    QCOMPARE(server->stats()["uploads"].get<int>(), before["uploads"].get<int>());
  }

  // Photos that each have a warning of their own: a few lines and how many more, so the box
  // stays short, then what the seller can do.
  void manyWarningsMakeAShortCostQuestion() {
    Window w(dir->path() / "data", server.get(), protection);
    w.tabs()->setCurrentIndex(1);
    w.find<QAbstractButton>("mode_byok")->click();
    w.type("gemini_key", test::kGeminiKey);
    fill_form(w, {});
    std::vector<std::filesystem::path> photos;
    for (int i = 0; i < 7; ++i) photos.push_back(small_product("p" + std::to_string(i) + ".png", 60 + 12 * i));
    w.generate()->add_photos(photos);
    QTRY_COMPARE_WITH_TIMEOUT(w.find<PhotoStrip>("photo_strip")->checking(), 0, 30000);
    w.dialogs.answers = {false};
    generate(w);
    const std::string& text = w.dialogs.shown.back().text;
    const std::string checks = text.substr(text.find("Check before paying"));
    QCOMPARE(static_cast<int>(std::count(checks.begin(), checks.end(), '\n')), 6);  // heading, 4 photos, more, advice
    QVERIFY2(checks.find("\n" + texts::more_warnings(3) + "\n" + texts::IF_WARNED) != std::string::npos, text.c_str());
    QVERIFY(w.app.ledger().recent().empty());
  }

  // Enter presses the focused button, as Space does: Generate starts the batch's checks.
  void enterPressesTheFocusedButton() {
    Window w(dir->path() / "data", server.get(), protection);
    w.tabs()->setCurrentIndex(1);
    auto* generate = w.find<QPushButton>("generate");
    generate->setFocus();
    QTest::keyClick(generate, Qt::Key_Return);
    QTRY_COMPARE(w.dialogs.shown.size(), std::size_t{1});
    QCOMPARE(w.dialogs.shown[0].text, std::string("Select product images first / 请先选择商品图。"));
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
        {"no photos", [](Window& w) { w.generate()->set_photos({}); }, "Select product images first / 请先选择商品图。"},
        {"blank key", [](Window& w) { w.type("order_key", "   "); },
         kFixThese +
             "Order access key: empty; enter it on the Connection tab / 访问密钥：未填写，请在“连接与费用”页填写"},
        {"byok without its key",
         [](Window& w) {
           w.find<QAbstractButton>("mode_byok")->click();
           w.type("gemini_key", "");
         },
         kFixThese +
             "Gemini API key: empty; enter it on the Connection tab / Gemini API 密钥：未填写，请在“连接与费用”页填写"},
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
        {"photo over 20 MB", [&](Window& w) { w.add_photo(dir->path() / "big.png"); },
         kBadPhotos + "\n• big.png: 20.1 MB, over the 20 MB limit / 20.1 MB，超过 20 MB 上限"},
        {"not an image", [&](Window& w) { w.add_photo(dir->path() / "notes.png"); },
         kBadPhotos + "\n• notes.png: not a JPEG, PNG or WebP picture / 不是 JPEG、PNG 或 WebP 图片"},
        {"output folder that cannot be made",
         [&](Window& w) { w.type("output", QString::fromStdString((dir->path() / "notes.png" / "packs").string())); },
         "The output folder cannot be written: " + (dir->path() / "notes.png" / "packs").string() +
             ". Choose another folder / 输出目录无法写入：" + (dir->path() / "notes.png" / "packs").string() +
             "，请选择其他目录。"},
        // One box with every kind of problem, not one round per kind.
        {"a form problem, an unusable photo and an unwritable folder at once",
         [&](Window& w) {
           w.find<QAbstractButton>("facts")->click();
           w.add_photo(dir->path() / "notes.png");
           w.type("output", QString::fromStdString((dir->path() / "notes.png" / "packs").string()));
         },
         kFixThese + "Facts are accurate: not ticked / 确认商品信息真实：未勾选\n\n" + kBadPhotos +
             "\n• notes.png: not a JPEG, PNG or WebP picture / 不是 JPEG、PNG 或 WebP 图片\n\n"
             "The output folder cannot be written: " +
             (dir->path() / "notes.png" / "packs").string() + ". Choose another folder / 输出目录无法写入：" +
             (dir->path() / "notes.png" / "packs").string() + "，请选择其他目录。"},
    };
    const Json before = server->stats();
    for (const Case& c : cases) {
      Window w(dir->path() / c.name, server.get(), protection);
      fill_form(w, {photo});
      c.setup(w);
      generate(w);
      QVERIFY2(w.dialogs.shown.size() == 1, c.name);
      QCOMPARE(w.dialogs.shown[0].title, kCannotStart);
      // The box may go on with details (the blocked words' rules); what it opens with is fixed.
      QVERIFY2(w.dialogs.shown[0].text.starts_with(c.text), w.dialogs.shown[0].text.c_str());
      QVERIFY2(w.app.ledger().recent().empty(), c.name);
      QVERIFY(!w.app.busy());
    }
    QVERIFY(server->stats() == before);
  }

  void cancelAtTheCostQuestionStoresNothing() {
    Window w(dir->path() / "data", server.get(), protection);
    fill_form(w, {photo_file("a.png"), photo_file("b.png"), photo_file("c.png")});
    w.type("dimensions", "");
    const std::string left = std::to_string(server->stats()["credits"][test::kOrder].get<int>());
    generate(w);
    QTRY_COMPARE(w.dialogs.shown.back().kind, std::string("ask"));
    QCOMPARE(w.dialogs.shown.back().title, std::string("Confirm cost / 确认费用"));
    // Four platforms: main, scene and features each, a banner on two and a social image on one.
    QCOMPARE(w.dialogs.shown.back().text,
             "Up to 3 image credits / 最多 3 个商品图额度。\n"
             "3 photos × 4 platforms: 15 pictures per photo, 45 in all / 3 张图片 × 4 个平台：每张图片 15 张成品图，共 "
             "45 张。\n"
             "No dimensions typed: the pack has no dimensions picture / 未填写尺寸：图片包不含尺寸图。\n"
             "Credits left on the order: " +
                 left + " / 订单剩余额度：" + left +
                 "。\n"
                 "Same facts for every image. No automatic retries / 每张图共用相同事实，不自动重试。" +
                 small_photo_warnings({"a.png", "b.png", "c.png"}));
    QVERIFY(w.app.ledger().recent().empty());
    QVERIFY(!w.app.busy());
  }

  // A cutout that kept the photo's grey backdrop would make a box on white the main image: the
  // seller hears of it at the cost question, before anything is requested, in either mode.
  void backdropKeptInTheCutoutIsWarnedBeforeAnyRequestInBothModes() {
    Image kept(600, 480, Rgba{205, 205, 200, 248});
    const Rgba dark{40, 60, 90, 255};
    for (int y = 120; y < 400; ++y)
      for (int x = 200; x < 400; ++x) std::memcpy(kept.row(y) + x * 4, &dark, 4);
    const std::filesystem::path photo = dir->path() / "kept.png";
    write_file(photo, encode_png(kept));
    for (const bool byok : {false, true}) {
      Window w(dir->path() / "data", server.get(), protection);
      const Json before = server->stats();
      if (byok) w.find<QAbstractButton>("mode_byok")->click();
      fill_form(w, {photo});
      if (byok) w.type("gemini_key", test::kGeminiKey);
      w.dialogs.answers = {false};
      generate(w);
      QCOMPARE(w.dialogs.shown.back().kind, std::string("ask"));
      const std::string& text = w.dialogs.shown.back().text;
      QVERIFY2(text.find("\n• kept.png: the cutout kept the photo's backdrop: ") != std::string::npos, text.c_str());
      QVERIFY(w.app.ledger().recent().empty());
      QVERIFY(server->stats() == before);
    }
  }

  void cloudBatchOfThreeSpendsOneCreditPerTask() {
    Window w(dir->path() / "data", server.get(), protection);
    const Json before = server->stats();
    fill_form(w, {photo_file("a.png"), photo_file("b.png"), photo_file("c.png")});
    w.dialogs.answers = {true};
    generate(w);
    QCOMPARE(w.tabs()->currentIndex(), 2);
    QTRY_VERIFY_WITH_TIMEOUT(!w.app.busy(), 60000);
    const std::vector<JobListing> tasks = w.app.ledger().recent();
    QCOMPARE(tasks.size(), std::size_t{3});
    for (const JobListing& t : tasks) {
      QCOMPARE(t.status, Status::Completed);
      QCOMPARE(t.note, std::string("Downloaded; review before publishing / 已下载，请人工复核。"));
      QVERIFY(std::filesystem::is_regular_file(std::filesystem::path(t.output) / "product-image-pack.zip"));
      QVERIFY(t.data.find(test::kToken) == std::string::npos);
    }
    const Json after = server->stats();
    QCOMPARE(after["credits_reserved"].get<int>() - before["credits_reserved"].get<int>(), 3);
    QCOMPARE(after["uploads"].get<int>() - before["uploads"].get<int>(), 3);
    QCOMPARE(w.app.status_text(), std::string("3 done; review before publishing / 3 个完成，发布前请人工复核。"));
    // The outcome is the status line's alone: the bar went with the batch.
    QVERIFY(!w.find<QWidget>("progress_band")->isVisible());
    QCOMPARE(w.tasks()->tasks().size(), std::size_t{3});
    // The batch's rows in the order its photos were given, each with its photo's small picture.
    for (int row = 0; row < 3; ++row) {
      QCOMPARE(w.tree()->topLevelItem(row)->text(3), QString("abc"[row]) + ".png");
      QTRY_VERIFY(w.tree()->topLevelItem(row)->data(3, PhotoIcons::SHOWN_ROLE).toBool());
    }
  }

  void byokBatchOfTwoMakesOneImageRequestPerTask() {
    Window w(dir->path() / "data", server.get(), protection);
    const Json before = server->stats();
    w.find<QAbstractButton>("mode_byok")->click();
    fill_form(w, {photo_file("a.png"), photo_file("b.png")});
    w.type("gemini_key", QString(" ") + test::kGeminiKey);
    w.type("order", "PT-NOT-FOR-BYOK");
    w.dialogs.answers = {true};
    // The batch's progress as the seller sees it while the batch runs: the count beside the bar,
    // and what the task does in the status line, each said once.
    QStringList lines;
    int most_ended = 0;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
      if (!w.find<QWidget>("progress_band")->isVisible()) return;
      const QString line = w.label("progress_count") + " | " + w.label("status");
      if (!lines.contains(line)) lines << line;
      most_ended = std::max(most_ended, w.find<QProgressBar>("progress")->value());
    });
    watch.start(5);
    generate(w);
    QCOMPARE(
        w.dialogs.shown.back().text,
        std::string(
            "Up to 2 new Gemini image requests; billed by your provider / 最多 2 次新生图请求，由您的供应商计费。\n"
            "2 photos × 4 platforms: 19 pictures per photo, 38 in all / 2 张图片 × 4 个平台：每张图片 19 张成品图，共 "
            "38 张。\n"
            "Same facts for every image. No automatic retries / 每张图共用相同事实，不自动重试。") +
            small_photo_warnings({"a.png", "b.png"}));
    QTRY_VERIFY_WITH_TIMEOUT(!w.app.busy(), 60000);
    for (const JobListing& t : w.app.ledger().recent()) {
      QCOMPARE(t.status, Status::Completed);
      QVERIFY(t.note.find("provider attempts=1;") != std::string::npos);
      QVERIFY(t.data.find("PT-NOT-FOR-BYOK") == std::string::npos);
    }
    QCOMPARE(server->stats()["generate_calls"].get<int>() - before["generate_calls"].get<int>(), 2);
    QVERIFY(!w.find<QWidget>("progress_band")->isVisible());
    QVERIFY2(std::any_of(lines.begin(), lines.end(),
                         [](const QString& l) {
                           return l.startsWith(QString::fromUtf8("Task 2 of 2 / 第 2 个，共 2 个 | ")) &&
                                  l.count("Task ") == 1;
                         }),
             qPrintable(lines.join(" || ")));
    QVERIFY(most_ended >= 1);

    // A task without a pack shows that it has none.
    w.tree()->setCurrentItem(w.tree()->topLevelItem(0));
    QTRY_COMPARE(w.find<PackView>("pack_view")->pictures().size(), std::size_t{20});
    const std::string fresh = w.app.ledger().add(Mode::Byok, photo_file("c.png"), test_brief(), (dir->path() / "o").string());
    w.app.refresh();
    w.tree()->setCurrentItem(w.tree()->topLevelItem(0));
    QCOMPARE(w.tasks()->selected()->id, fresh);
    QVERIFY(w.find<PackView>("pack_view")->pictures().empty());
    QVERIFY(w.find<QLabel>("pack_empty")->isVisible());
  }

  // A seller who works in another window while a batch runs is told when it ends; one who watches
  // the window is not disturbed.
  void aBatchEndingOutOfSightIsNotified() {
    Window w(dir->path() / "data", server.get(), protection);
    fill_form(w, {photo_file("a.png")});
    const auto run = [&] {
      w.dialogs.answers = {true};
      generate(w);
      QTRY_VERIFY_WITH_TIMEOUT(!w.app.busy(), 60000);
    };
    w.root.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&w.root));
    run();
    QVERIFY(
        std::none_of(w.dialogs.shown.begin(), w.dialogs.shown.end(), [](const auto& s) { return s.kind == "notify"; }));
    w.root.showMinimized();
    run();
    QCOMPARE(w.dialogs.shown.back().kind, std::string("notify"));
    QCOMPARE(w.dialogs.shown.back().title, std::string("Pictora: batch ended / 批次已结束"));
    QCOMPARE(w.dialogs.shown.back().text, w.app.status_text());
    QCOMPARE(w.dialogs.shown.back().text,
             std::string("1 done; review before publishing / 1 个完成，发布前请人工复核。"));
  }

  void pauseDuringTheFirstTaskLeavesTheOthersReady() {
    Window w(dir->path() / "data", server.get(), protection);
    server->faults(Json{{"job_ms", 3000}});  // the first job stays queued while the run polls
    fill_form(w, {photo_file("a.png"), photo_file("b.png"), photo_file("c.png")});
    w.dialogs.answers = {true};
    generate(w);
    QTRY_VERIFY_WITH_TIMEOUT(w.app.status_text().starts_with("Waiting for the service / 等待云端服务: "), 20000);
    // The row of the task being worked on says so while it runs.
    QCOMPARE(w.tree()->topLevelItem(0)->text(1), QString::fromUtf8("running / 处理中"));  // first of its batch
    w.app.pause();
    QTRY_VERIFY_WITH_TIMEOUT(!w.app.busy(), 20000);
    QCOMPARE(w.app.status_text(), std::string("Paused: 3 tasks left to do; Resume selected, or Resume all ready / "
                                             "已暂停：3 个任务待继续；可继续所选任务，或全部继续。"));
    // The way to Tasks shows wherever the seller is but on the Tasks tab itself.
    QVERIFY(!w.find<QPushButton>("tasks_link")->isVisible());
    w.tabs()->setCurrentIndex(1);
    QVERIFY(w.find<QPushButton>("tasks_link")->isVisible());
    w.tabs()->setCurrentIndex(2);
    std::vector<JobListing> tasks = w.app.ledger().recent();
    std::reverse(tasks.begin(), tasks.end());  // oldest first: the photo order
    QCOMPARE(tasks[0].status, Status::Paused);
    QCOMPARE(tasks[1].status, Status::Ready);
    QCOMPARE(tasks[2].status, Status::Ready);

    // All three go on at once; the first, already ordered, is only collected.
    server->faults(Json{{"job_ms", 50}});
    const Json before = server->stats();
    w.dialogs.answers = {true};
    w.click("resume_all");
    QCOMPARE(w.dialogs.shown.back().title, std::string("Resume all ready / 全部继续"));
    QCOMPARE(w.dialogs.shown.back().text,
             std::string("Resume 3 cloud tasks: up to 2 image credits; 1 already ordered is only collected / "
                         "继续 3 个云端任务：最多 2 个额度；其中 1 个已下单，仅下载。"));
    QTRY_VERIFY_WITH_TIMEOUT(!w.app.busy(), 60000);
    for (const JobListing& t : w.app.ledger().recent()) QCOMPARE(t.status, Status::Completed);
    QCOMPARE(server->stats()["credits_reserved"].get<int>() - before["credits_reserved"].get<int>(), 2);
  }

  // Generate checks the photos off the window thread: the window keeps handling its events and
  // counts the photos in the status line. What the checks read is what the task stores, so a
  // photo changed while the seller reads the cost question is refused before anything is paid.
  void photoChecksLeaveTheWindowFreeAndAChangedPhotoIsNotPaidFor() {
    Window w(dir->path() / "data", server.get(), protection);
    const Json before = server->stats();
    std::vector<std::filesystem::path> photos;
    for (int i = 0; i < 3; ++i) {
      Image noisy(2400, 1600);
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
    QObject::connect(&watch, &QTimer::timeout, [&] {
      const QString now = w.find<QLabel>("status")->text();
      if (now.startsWith(QString::fromUtf8("Checking photos… ")) && !seen.contains(now)) seen << now;
    });
    watch.start(1);
    w.dialogs.answers = {true};
    w.dialogs.while_asked = [&] { write_file(photos[1], encode_png(test::self_test_sample())); };
    generate(w);
    watch.stop();
    QVERIFY2(!seen.isEmpty(), "the window thread never ran during the checks");
    QCOMPARE(seen.front(), QString::fromUtf8("Checking photos… 1 of 3 / 正在检查图片… 第 1 张，共 3 张"));
    QCOMPARE(w.dialogs.shown.back().title, std::string("Confirm cost / 确认费用"));
    QTRY_VERIFY_WITH_TIMEOUT(!w.app.busy(), 60000);
    for (std::size_t i = 0; i < photos.size(); ++i) {
      const auto task = std::find_if(w.tasks()->tasks().begin(), w.tasks()->tasks().end(), [&](const JobListing& t) {
        return w.app.ledger().get(t.id).data.source == std::filesystem::canonical(photos[i]).string();
      });
      QVERIFY(task != w.tasks()->tasks().end());
      QCOMPARE(task->status, i == 1 ? Status::Attention : Status::Completed);
      if (i == 1) QCOMPARE(task->note, std::string("Source changed. Create a new task / 原图已改变，请新建任务。"));
      if (i != 1) QCOMPARE(w.app.ledger().get(task->id).data.source_hash, sha256_hex(read_file(photos[i])));
    }
    QCOMPARE(server->stats()["generate_calls"].get<int>() - before["generate_calls"].get<int>(), 2);
  }

  // A batch lets go of the segmentation model's session when it ends; the next batch makes it
  // again and cuts the product out as the first did.
  void theModelIsLetGoAfterABatchAndTheNextCutsOutTheSame() {
    Window w(dir->path() / "data", server.get(), protection);
    Image photo(480, 360, Rgba{236, 236, 238, 255});  // opaque: the model decides the product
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
      QTRY_VERIFY_WITH_TIMEOUT(!w.app.busy(), 60000);
      QVERIFY(!cutout_session_held());
      const JobListing& newest = w.tasks()->tasks().front();
      QCOMPARE(newest.status, Status::Completed);
      const std::filesystem::path main = std::filesystem::path(newest.output) / "amazon-main.jpg";
      QVERIFY2(std::filesystem::is_regular_file(main), main.c_str());
      mains.push_back(read_file(main));
    }
    QVERIFY(mains[0] == mains[1]);
  }

  void everyBadPhotoIsNamedWithItsReasonAtOnce() {
    Window w(dir->path() / "data", server.get(), protection);
    const Json before = server->stats();
    write_file(dir->path() / "notes.jpg", "not a picture, only a name");
    write_file(dir->path() / "empty.png", "");
    const std::string png = encode_png(test::self_test_sample());
    write_file(dir->path() / "cut.png", png.substr(0, png.size() / 2));
    // 5000 × 5000 of one colour: 25 megapixels in a small file.
    write_file(dir->path() / "huge.png", encode_png(Image(5000, 5000, Rgba{200, 40, 40, 255})));
    fill_form(w, {photo_file("good.png"), dir->path() / "notes.jpg", dir->path() / "huge.png",
                  dir->path() / "empty.png", dir->path() / "cut.png"});
    generate(w);
    QCOMPARE(w.dialogs.shown.size(), std::size_t{1});
    QCOMPARE(w.dialogs.shown[0].title, kCannotStart);
    QCOMPARE(
        QString::fromStdString(w.dialogs.shown[0].text),
        QString::fromStdString(
            kBadPhotos + "\n• notes.jpg: not a JPEG, PNG or WebP picture / 不是 JPEG、PNG 或 WebP 图片" +
            "\n• huge.png: 25.0 megapixels, over the 20-megapixel limit / 25.0 百万像素，超过 2000 万像素上限" +
            "\n• empty.png: empty file / 空文件" + "\n• cut.png: damaged or incomplete picture / 图片已损坏或不完整"));
    QVERIFY(w.app.ledger().recent().empty());
    QVERIFY(server->stats() == before);
  }

  void everyFormProblemIsListedAndTheFirstFieldHasTheFocus() {
    Window w(dir->path() / "data", server.get(), protection);
    fill_form(w, {photo_file("a.png")});
    w.type("title", "");
    w.type("features", QString(301, 'f'));
    w.type("scene", QString::fromUtf8("窗边\x01"));
    w.find<QAbstractButton>("rights")->click();
    QCOMPARE(w.find<QLabel>("count_features")->text(), QString("301/300"));
    QCOMPARE(w.find<QLabel>("count_scene")->text(), QString("3/400"));  // code points, as the limit counts
    w.tabs()->setCurrentIndex(2);
    generate(w);
    QCOMPARE(w.dialogs.shown.back().text,
             kFixThese + "Right to use the images: not ticked / 确认拥有图片使用权：未勾选" +
                 "\n• Verified features: 301 characters, limit 300 / 已核实卖点：301 个字符，上限 300" +
                 "\n• Scene preference: contains a control character; limit 400 characters / "
                 "场景偏好：含无效控制字符；上限 400 个字符" +
                 "\n• Title: required / 标题：必填");
    QCOMPARE(w.tabs()->currentIndex(), 1);
    QTRY_VERIFY(w.find<QWidget>("rights")->hasFocus());
  }

  void blockedWordsAreListedWithTheirFieldRuleReasonAndFix() {
    Window w(dir->path() / "data", server.get(), protection);
    fill_form(w, {photo_file("a.png")});
    w.type("title", "FDA approved travel bottle");
    w.type("features", "Eco-friendly steel; cures hiccups");
    generate(w);
    const std::string text = w.dialogs.shown.back().text;
    // The rule's own words, read from the shipped rule file.
    const Json rules = read_json(DATA_DIR / "banned_terms.json").at("rules");
    const auto rule = [&](const std::string& id) {
      for (const Json& r : rules)
        if (r.at("id") == id) return r;
      throw std::runtime_error("no rule " + id);
    };
    const auto entry = [&](const std::string& field, const std::string& words, const Json& r) {
      return "\n• " + field + ": \"" + words + "\" (" + r.at("name").get<std::string>() +
             ")\n   Why / 原因: " + r.at("reason").get<std::string>() +
             "\n   Fix / 修改: " + r.at("fix").get<std::string>();
    };
    const std::string expected =
        "Blocked claims or competitor terms in the title and the features (\"FDA approved\", \"cures\"). Change "
        "these words / 标题、卖点含风险声明或竞品词（“FDA approved”、“cures”），请修改这些词语。\n" +
        entry("Title / 标题", "FDA approved", rule("certification_claims")) +
        entry("Verified features / 已核实卖点", "cures", rule("medical_cure")) +
        "\n\nWarnings, not blocking; check them / 提醒（不阻止生成），请核对:" +
        entry("Verified features / 已核实卖点", "Eco-friendly", rule("environment_eco"));
    QCOMPARE(text, expected);
    QVERIFY(text.find("Review captions") == std::string::npos);

    // Many claims: every one named with its field and rule, the first few explained, so the box
    // stays within a screen.
    w.type("features", "Cures hiccups; kills 99.9% of germs; repels mosquitoes; #1 best seller; lose weight fast");
    generate(w);
    const std::string many = w.dialogs.shown.back().text;
    const QString list = QString::fromStdString(many.substr(0, many.find("\n\nWarnings")));
    QVERIFY2(list.count("\n• ") >= 6, many.c_str());  // the title's claim and the five of the features
    QCOMPARE(list.count("\n   Why / 原因: "), 3);
    QCOMPARE(list.count("\n   Fix / 修改: "), 3);
  }

  void theCostQuestionSaysHowManyTasksWillWaitForCredits() {
    const test::DevServer low({"--credits", "2"});
    Window w(dir->path() / "data", &low, protection);
    fill_form(w, {photo_file("a.png"), photo_file("b.png"), photo_file("c.png")});
    generate(w);
    QCOMPARE(w.dialogs.shown.back().kind, std::string("ask"));
    const std::string text = w.dialogs.shown.back().text;
    QVERIFY2(text.find("\nCredits left on the order: 2 / 订单剩余额度：2。\n1 of 3 tasks will wait for credits: buy "
                       "more, then Resume them / 3 个任务中有 1 个将等待额度：购买后继续即可。\n") != std::string::npos,
             text.c_str());
    QVERIFY(w.app.ledger().recent().empty());  // Cancel
    QCOMPARE(low.stats()["credits_reserved"].get<int>(), 0);
  }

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
      w.find<QAbstractButton>("platform_temu")->click();
      w.find<QComboBox>("style")->setCurrentIndex(1);
      // Styles in both languages, with what the scene looks like.
      QCOMPARE(w.find<QComboBox>("style")->currentText(), QString::fromUtf8("lifestyle / 生活场景"));
      QCOMPARE(w.find<QLabel>("style_description")->text(),
               QString::fromUtf8("Bright modern home, window light / 明亮的现代居家环境，窗边自然光"));
      QCOMPARE(w.style(), std::string("lifestyle"));
      // Remembered a moment after the last change, without pressing Save.
      QTRY_VERIFY(std::filesystem::exists(data / "settings.json") &&
                  read_file(data / "settings.json").find("Blue finish") != std::string::npos);
    }
    QVERIFY(read_file(data / "settings.json").find("gk-never-in-settings") == std::string::npos);
    Window w(data, server.get(), protection);
    QCOMPARE(w.mode(), std::string("byok"));
    QCOMPARE(w.find<QLineEdit>("title")->text(), QString::fromUtf8("Travel bottle 旅行水瓶"));
    QCOMPARE(w.text("features"), std::string("Blue finish"));
    QCOMPARE(w.text("output"), (dir->path() / "packs").string());
    QVERIFY(!w.find<QAbstractButton>("platform_temu")->isChecked());
    QVERIFY(w.find<QAbstractButton>("platform_amazon")->isChecked());
    QCOMPARE(w.find<QComboBox>("style")->currentIndex(), 1);
    QCOMPARE(w.text("gemini_key"), std::string());          // keys only as the remember box says
    QVERIFY(!w.find<QAbstractButton>("facts")->isChecked());  // confirmed again for every batch

    // A task's own facts, back in the form.
    Brief brief = test_brief();
    brief.title = "Steel lunch box";
    brief.platforms = {"temu"};
    w.app.ledger().add(Mode::Byok, photo_file("a.png"), brief, (dir->path() / "o").string());
    w.app.refresh();
    w.tree()->setCurrentItem(w.tree()->topLevelItem(0));
    w.click("use_facts");
    QCOMPARE(w.tabs()->currentIndex(), 1);
    QCOMPARE(w.find<QLineEdit>("title")->text(), QString("Steel lunch box"));
    QCOMPARE(w.find<QLineEdit>("dimensions")->text(), QString("Height 24 cm"));
    QVERIFY(w.find<QAbstractButton>("platform_temu")->isChecked());
    QVERIFY(!w.find<QAbstractButton>("platform_amazon")->isChecked());
  }

  // What the screen finds shows as the seller types, and moves nothing the seller may be about
  // to click or type into.
  void blockedWordsAreMarkedAsTheSellerTypes() {
    Window w(dir->path() / "data", server.get(), protection);
    w.root.resize(820, 680);
    w.tabs()->setCurrentIndex(1);
    auto* title = w.find<QLineEdit>("title");
    auto* note = w.find<QLabel>("screen_title");
    const auto places = [&] {
      QCoreApplication::processEvents();
      std::vector<QPoint> out;
      for (const char* name : {"features", "dimensions", "scene", "platform_amazon", "output"})
        out.push_back(w.find<QWidget>(name)->mapTo(w.generate(), QPoint(0, 0)));
      return out;
    };
    QTest::keyClicks(title, "Insulated bottle");
    QTRY_VERIFY(w.find<LiveScreen>("live_screen")->finished() > 0);
    QVERIFY(note->isHidden());
    QVERIFY(w.find<QLabel>("screen_clear")->isVisible());
    const std::vector<QPoint> before = places();
    // A burst of typing: one screen at a time, the last text decides.
    const QString claim = "FDA approved bottle";
    title->clear();
    for (int i = 1; i <= claim.size(); ++i) {
      title->setText(claim.left(i));
      QTest::qWait(20);
    }
    QTRY_VERIFY(note->isVisible());
    QVERIFY2(note->text().contains("\"FDA approved\" (Certification and approval claims)"), qPrintable(note->text()));
    QVERIFY(note->text().contains("Fix / 修改: "));
    QCOMPARE(title->property("blocked_ranges").toInt(), 1);
    QCOMPARE(w.find<LiveScreen>("live_screen")->most_in_flight(), 1);
    QVERIFY(note->text().startsWith("Title / 标题: "));
    QVERIFY(!w.find<QLabel>("screen_clear")->isVisible());
    QVERIFY(places() == before);
    // In a box of several lines the words are marked the same way.
    w.type("features", "Keeps drinks cold\nCures insomnia");
    QTRY_VERIFY(w.find<QWidget>("features")->property("blocked_ranges").toInt() >= 1);
    QVERIFY(w.find<QLabel>("screen_features")->isVisible());
    QVERIFY(places() == before);
    // Warnings do not mark a field; the sku is never screened.
    w.type("features", "eco-friendly steel");
    w.type("sku", "FDA approved");
    title->setText("Insulated bottle");
    QTRY_VERIFY(note->isHidden());
    QVERIFY(w.find<QLabel>("screen_features")->isHidden());
    QCOMPARE(title->property("blocked_ranges").toInt(), 0);
  }

  void oneScreenRunsAtATimeAndTheLastTextDecides() {
    QWidget holder;
    auto* title = new QLineEdit(&holder);
    auto* note = new QLabel(&holder);
    // No rest: every change asks for a screen, most of them while another one runs.
    LiveScreen screen(&holder, {{"title", title, note, {}}}, 0);
    const QString claim = "Insulated bottle, FDA approved";
    for (int i = 1; i <= claim.size(); ++i) {
      title->setText(claim.left(i));
      QCoreApplication::processEvents();
    }
    QTRY_VERIFY(note->text().contains("FDA approved"));  // only the whole text holds the blocked words
    QCOMPARE(screen.most_in_flight(), 1);
    QVERIFY(screen.finished() < claim.size());  // changes made meanwhile were screened together
  }
};

}  // namespace pictora

QTEST_MAIN(pictora::GenerateTest)
#include "generate_test.moc"
