// The window as a seller meets it: start-up, one workbench per data folder, the worker and the
// event pump. Runs offscreen; the start-up case also runs under Xvfb on the xcb platform.
#include <QAbstractButton>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <QTranslator>

#include <sys/stat.h>

#include <atomic>
#include <functional>
#include <cstdlib>
#include <memory>
#include <stdexcept>

#include "core/utils/files.h"
#include "core/utils/user_error.h"
#include "desktop/app.h"
#include "desktop/photo_strip.h"
#include "desktop/platform.h"
#include "desktop/texts.h"
#include "desktop/widgets.h"
#include "desktop/workbench.h"
#include "engine/errors.h"
#include "fake_dialogs.h"
#include "support/window_reach.h"
#include "image/encode.h"
#include "image/templates.h"
#include "support/samples.h"
#include "support/briefs.h"
#include "support/ledger_access.h"
#include "support/platform_cases.h"
#include "support/temp_dir.h"

namespace pictora {
namespace {

// One window on a data folder of its own.
struct Window : test::Reach {
  // The base gets a reference to root before root itself is built, so at that point it can do no
  // more than keep it. Members are built in the order they are declared, so root and dialogs must
  // stay above app, which takes both, and app is destroyed first, while its window still exists.
  explicit Window(const std::filesystem::path& data) : Reach(root), app(&root, data, dialogs) { root.show(); }
  QMainWindow root;
  test::FakeDialogs dialogs;
  App app;
};

// Environment variables set for one test and put back after it.
class ScopedEnv {
 public:
  // The old value is copied before setenv runs, because the pointer getenv returned may not
  // survive the change.
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    ::setenv(name, value.c_str(), 1);
  }
  // A variable that was unset before is removed again rather than left empty, since code that
  // tests getenv for null tells the two apart.
  ~ScopedEnv() {
    if (old_)
      ::setenv(name_, old_->c_str(), 1);
    else
      ::unsetenv(name_);
  }

 private:
  // The name is kept as a bare pointer, so it must outlive the object; the callers here pass
  // string literals.
  const char* name_;
  std::optional<std::string> old_;
};

// The permission bits of a path, without the set-id and sticky bits. If stat fails the result is
// 07777, which no value masked with 0777 can equal, so a missing path fails a comparison instead
// of matching by chance.
unsigned mode_of(const std::filesystem::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 ? st.st_mode & 0777 : 07777u;
}

// Inserts a task row as a crashed or finished workbench would have left it.
void insert_task(const Ledger& ledger, const std::string& id, const std::string& status, double created) {
  // Writes straight to the table, since the test needs to choose the id, the status and the time
  // itself.
  JobData data;
  data.source = "/photos/bottle.png";
  data.brief = Json::object();
  data.model = DEFAULT_IMAGE_MODEL;
  data.request_key = std::string(32, 'a');
  data.source_hash = std::string(64, 'b');
  test::LedgerAccess::db(ledger, true, [&](SqliteDb& conn) {
    // The statement names no columns, so its eight values must match the table's columns in number
    // and order. Five of them are bound; the creation time goes in twice, into the last two
    // columns.
    Statement(conn.get(), "INSERT INTO jobs VALUES (?, 'byok', ?, ?, '', '', ?, ?)")
        .bind(1, id)
        .bind(2, data.to_text())
        .bind(3, status)
        .bind(4, created)
        .bind(5, created)
        .step();
  });
}

}  // namespace

// Qt Test runs the private slots one after another in the order they are declared. QCOMPARE and
// QVERIFY return from the function they stand in, so a failure inside a lambda leaves the lambda
// alone; tests that check inside one need a flag that is read afterwards.
class WindowTest : public QObject {
  Q_OBJECT

 private slots:
  // A seller drops photos on the Generate tab while it shows: every tile is laid out whole, its
  // name, facts, refusal and the button that offers a copy in sight (on a real X server the
  // tiles are made while the page is visible).
  void photoTilesShowWholeOnTheVisibleGenerateTab() {
    test::TempDir dir;
    Window w(dir / "data");
    // The tab is chosen before the photos are added, so the tiles are made on a page that is
    // already showing; index 1 is Generate.
    w.tabs()->setCurrentIndex(1);
    QVERIFY(QTest::qWaitForWindowExposed(&w.root));
    std::vector<std::filesystem::path> photos;
    for (const char* name : {"a.png", "b.png"}) {
      photos.push_back(dir / name);
      write_file(photos.back(), encode_png(test::self_test_sample()));
    }
    photos.push_back(dir / "scan-25mp.png");
    // 5000 x 5000 is 25,000,000 pixels. This is the photo expected to be refused and to get the
    // button that offers a smaller copy.
    write_file(photos.back(), encode_png(Image(5000, 5000, Rgba{230, 230, 230, 255})));
    w.generate()->add_photos(photos);
    auto* strip = w.find<PhotoStrip>("photo_strip");
    // Photos are checked in the background, so this runs the event loop until the count of open
    // checks is back to 0. The limit is 20 seconds because the large photo takes time to decode.
    QTRY_COMPARE_WITH_TIMEOUT(strip->checking(), 0, 20000);
    QList<QFrame*> tiles;  // the tiles themselves, not their labels (which are frames too)
    // QLabel derives from QFrame, so the search by type and name can return labels as well;
    // comparing the exact meta object keeps plain QFrames.
    for (QFrame* frame : strip->findChildren<QFrame*>(QRegularExpression("^photo_")))
      if (frame->metaObject() == &QFrame::staticMetaObject) tiles.push_back(frame);
    QCOMPARE(tiles.size(), 3);
    for (QFrame* tile : tiles) {
      QTRY_VERIFY(tile->isVisible());
      QVERIFY2(tile->height() >= tile->sizeHint().height(), qPrintable(tile->objectName()));
      // The whole tile inside what the strip shows.
      const QRect shown = strip->viewport()->rect();
      // Maps the tile into viewport coordinates. QRect::bottom() is top + height - 1, so a tile
      // 100 high at 0 ends at 99 and just fits a viewport 100 high; that is why the comparison
      // below allows equality.
      const QRect at(tile->mapTo(strip->viewport(), QPoint(0, 0)), tile->size());
      QVERIFY2(shown.top() <= at.top() && at.bottom() <= shown.bottom(), qPrintable(tile->objectName()));
    }
    // findChild gives null when there is no such button, so the pointer is tested before it is
    // used.
    QPushButton* offer = strip->findChild<QPushButton*>("reduce_photo");
    QVERIFY(offer && offer->isVisible() && offer->height() >= offer->sizeHint().height());
  }

  // Nothing above the status band moves when its text wraps, the batch's progress comes and
  // goes or the way to the Tasks tab appears: a click aimed at a button lands on it. The way to
  // Tasks is not offered on the Tasks tab itself.
  void theTabsKeepTheirPlaceWhateverTheStatusBandShows() {
    test::TempDir dir;
    {
      write_file(dir / "a.png", encode_png(test::self_test_sample()));
      // The inner block closes this ledger before the window opens its own on the same folder.
      const Ledger ledger(dir / "data");
      ledger.add(Mode::Byok, dir / "a.png", test::valid_typed_brief(), dir / "out");
    }
    Window w(dir / "data");
    // This is the window's minimum size, where a long status text has the least room and is most
    // likely to wrap.
    w.root.resize(820, 680);
    QVERIFY(QTest::qWaitForWindowExposed(&w.root));
    // Measures the tabs in window coordinates. Layout changes are applied through posted events,
    // so these are handled first; otherwise the old place would be read and a jump missed.
    const auto place = [&] {
      QCoreApplication::processEvents();
      return QRect(w.tabs()->mapTo(&w.root, QPoint(0, 0)), w.tabs()->size());
    };
    auto* link = w.find<QPushButton>("tasks_link");
    QVERIFY(link->isVisible());  // a task is ready to resume
    // Taken with the link showing. The next comparison is made with it hidden, so its coming and
    // going is covered before the status texts are tried.
    const QRect first = place();
    w.tabs()->setCurrentIndex(2);
    QVERIFY(!link->isVisible());
    QCOMPARE(place(), first);
    w.tabs()->setCurrentIndex(1);
    QVERIFY(link->isVisible());
    // The order matters: the progress band is shown while the two-line status is still up, so the
    // band below the tabs is measured at its fullest.
    const std::pair<const char*, std::function<void()>> changes[] = {
        {"a one-line status", [&] { w.show_status("Ready"); }},
        {"a two-line status", [&] { w.show_status(PUBLIC_ERROR_TEXT); }},
        {"the progress shown", [&] { w.find<QWidget>("progress_band")->show(); }},
        {"the progress hidden", [&] { w.find<QWidget>("progress_band")->hide(); }},
    };
    for (const auto& [what, change] : changes) {
      change();
      QVERIFY2(place() == first, what);
    }
    // The last text set was the long one. The label must have room for two lines of its font, so
    // the steady place of the tabs was not won by cutting the text off.
    QVERIFY(w.find<QLabel>("status")->height() >= 2 * w.find<QLabel>("status")->fontMetrics().height());
  }

  // The tabs and the main actions answer the keyboard: Alt with a tab's number or an action's
  // underlined letter, Ctrl+Tab to the next tab.
  void tabsAndMainActionsTakeTheKeyboard() {
    test::TempDir dir;
    Window w(dir / "data");
    // Active, not merely exposed: Qt delivers shortcuts to the active window.
    QVERIFY(QTest::qWaitForWindowActive(&w.root));
    QTest::keyClick(&w.root, Qt::Key_2, Qt::AltModifier);
    QCOMPARE(w.tabs()->currentIndex(), 1);
    // The key goes to the widget that has the focus, as a real key press would, and to the window
    // itself when none has it.
    QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : &w.root, Qt::Key_Tab,
                    Qt::ControlModifier);
    QCOMPARE(w.tabs()->currentIndex(), 2);
    // Ctrl+Tab left the Tasks tab showing. Generate must come back first, as the Alt key of a
    // button on a hidden page does not fire.
    QTest::keyClick(&w.root, Qt::Key_2, Qt::AltModifier);
    QTest::keyClick(&w.root, Qt::Key_G, Qt::AltModifier);  // Generate, with nothing chosen yet
    // The click may land after the key event has returned, so the result is waited for rather than
    // read at once.
    QTRY_COMPARE(w.dialogs.shown.size(), std::size_t{1});
    QCOMPARE(w.dialogs.shown[0].text, std::string("Select product images first / 请先选择商品图。"));
    QTest::keyClick(&w.root, Qt::Key_1, Qt::AltModifier);
    QTest::keyClick(&w.root, Qt::Key_T, Qt::AltModifier);  // Test, with no order typed
    QTRY_COMPARE(w.app.status_text(), std::string("Enter a valid image-pack order ID / 请输入商品图套餐订单号。"));
    QTest::keyClick(&w.root, Qt::Key_3, Qt::AltModifier);
    QCOMPARE(w.tabs()->currentIndex(), 2);
    QTest::keyClick(&w.root, Qt::Key_P, Qt::AltModifier);  // Pause after current call: a click shown being made
    QTRY_COMPARE(w.app.status_text(), std::string(texts::PAUSING));
  }

  void startsWithTheSpecifiedFrameAndForm() {
    test::TempDir dir;
    Window w(dir / "data");
    QCOMPARE(w.root.windowTitle(), QString::fromUtf8("Velmora Pictora · 0.1.0-beta"));
    QCOMPARE(w.root.minimumSize(), QSize(820, 680));
    QCOMPARE(w.root.size(), QSize(1060, 820));
    QCOMPARE(w.label("title"), QString("Pictora Desktop"));
    QCOMPARE(w.label("subtitle"), QString::fromUtf8(BETA_HEADING));  // no "Windows" where it does not run
    const QStringList captions{QString::fromUtf8("1  Connection / 连接与费用"),
                               QString::fromUtf8("2  Generate / 生成商品图"),
                               QString::fromUtf8("3  Tasks / 任务与下载")};
    QCOMPARE(w.tabs()->count(), 3);
    for (int i = 0; i < 3; ++i) QCOMPARE(w.tabs()->tabText(i).remove('&'), captions[i]);  // '&' marks the Alt key
    QCOMPARE(w.tabs()->currentIndex(), 0);
    QCOMPARE(w.label("status"), QString::fromUtf8(texts::READY));

    QCOMPARE(w.mode(), std::string("cloud"));
    QCOMPARE(w.text("model"), std::string("gemini-2.5-flash-image"));
    QCOMPARE(w.style(), std::string("studio"));
    QVERIFY(!w.ticked("remember") && !w.ticked("facts") && !w.ticked("rights"));
    QCOMPARE(w.text("output"), (dir / "data/exports").string());
    std::vector<std::string> keys, expected_keys;
    for (QAbstractButton* box : w.find<QWidget>("workbench")->findChildren<QAbstractButton*>())
      if (box->objectName().startsWith("platform_")) {
        // "platform_" is 9 characters long, so mid(9) leaves the bare key: "platform_abc" gives
        // "abc".
        keys.push_back(box->objectName().mid(9).toStdString());
        QVERIFY(box->isChecked());
      }
    // Held in a variable because the loop below walks references into it; a temporary would be
    // gone before the first step.
    const Json templates = config();
    for (const auto& [key, platform] : templates.at("platforms").items()) expected_keys.push_back(key);
    QCOMPARE(keys, expected_keys);
    std::vector<std::string> field_keys;
    // Searching for QWidget and casting afterwards keeps line edits and text boxes in one
    // sequence. Two searches, one for each type, would lose the order that the comparison checks.
    for (QWidget* field : w.find<QWidget>("workbench")->findChildren<QWidget*>())
      if ((qobject_cast<QLineEdit*>(field) || qobject_cast<QPlainTextEdit*>(field)) && field->objectName() != "output")
        field_keys.push_back(field->objectName().toStdString());
    QCOMPARE(field_keys, (std::vector<std::string>{"sku", "title", "features", "dimensions", "scene"}));

    QCOMPARE(std::string(std::getenv("U2NET_HOME")), (dir / "data/models").string());
    QCOMPARE(std::string(std::getenv("OMP_NUM_THREADS")), std::string("2"));
    // Read, write and enter for the owner, nothing for group or others.
    QCOMPARE(mode_of(dir / "data"), 0700u);
    QVERIFY(w.tasks()->tasks().empty());
  }

  // Every task left running is recovered, also one older than the 500 the list shows (left
  // running, it could never be resumed again); the list still shows the newest 500.
  void recoversInterruptedTasksAlsoOlderThanTheListShows() {
    test::TempDir dir;
    {
      const Ledger ledger(dir / "data");
      insert_task(ledger, "LOCAL-00000000000000000000", "running", 1000);  // the oldest of 501
      // 499 rows, 1 to 499, which with the first and the last make 501. The number is padded to 6
      // digits behind 14 zeros, so 7 ends in 000007 and the id has 20 digits like the others.
      // Starting at 1 avoids the id of the first row.
      for (int i = 1; i < 500; ++i)
        insert_task(ledger, "LOCAL-" + std::string(14, '0') + QString::number(i).rightJustified(6, '0').toStdString(),
                    "completed", 1000 + i);
      // The newest by far, 9000 against 1499 at most, so it is inside the 500 shown while the row
      // created at 1000 falls out.
      insert_task(ledger, "LOCAL-ffffffffffffffffffff", "running", 9000);
    }
    Window w(dir / "data");
    const Job newest = w.app.ledger().get("LOCAL-ffffffffffffffffffff");
    QCOMPARE(newest.status, Status::Attention);
    QCOMPARE(newest.note, std::string(INTERRUPTED_NOTE));
    // Read from the ledger by id, because the list does not hold this task.
    QCOMPARE(w.app.ledger().get("LOCAL-00000000000000000000").status, Status::Attention);
    QCOMPARE(w.tasks()->tasks().size(), std::size_t{500});
  }

  void failedOperationShowsThePublicTextAndTheWindowTakesNewWork() {
    test::TempDir dir;
    Window w(dir / "data");
    // The exception text carries a path on purpose: the status must show the public text and
    // nothing of what was thrown.
    w.app.background([] { throw std::runtime_error("cannot open /home/seller/secret-key.txt"); });
    QVERIFY(w.app.busy());
    QTRY_VERIFY(!w.app.busy());
    QCOMPARE(w.app.status_text(), std::string(PUBLIC_ERROR_TEXT));

    // A seller's own text shows as it is; a second operation while busy only gets the box.
    std::atomic<bool> release{false};
    // Counts runs of the refused operation, so that one queued for later would show up as well as
    // one started at once.
    std::atomic<int> runs{0};
    // The lambda uses the test's locals by reference, so the test has to wait until the app is
    // idle before it returns.
    w.app.background([&] {
      while (!release) QThread::msleep(5);
      throw UserError("Enter a valid image-pack order ID / 请输入商品图套餐订单号。");
    });
    w.app.background([&] { ++runs; });
    QCOMPARE(w.dialogs.shown.size(), std::size_t{1});
    QCOMPARE(w.dialogs.shown[0].title, std::string("Busy / 处理中"));
    QCOMPARE(w.dialogs.shown[0].text, std::string("Wait for the current operation / 请等待当前操作结束。"));
    release = true;
    QTRY_VERIFY(!w.app.busy());
    QCOMPARE(w.app.status_text(), std::string("Enter a valid image-pack order ID / 请输入商品图套餐订单号。"));
    QCOMPARE(runs.load(), 0);
  }

  void doneKeepsTheLastMessageOrShowsTheFinishedText() {
    test::TempDir dir;
    Window w(dir / "data");
    // The worker gets its own copy of the events handle instead of reaching through the window
    // from another thread.
    w.app.background([events = w.app.events()] { events->put({UiEvent::Kind::Message, "Processing / 处理中: LOCAL-1"}); });
    QTRY_VERIFY(!w.app.busy());
    QCOMPARE(w.app.status_text(), std::string("Processing / 处理中: LOCAL-1"));
    // An empty message leaves nothing to keep, so the end of the operation puts the finished text
    // in its place.
    w.app.background([events = w.app.events()] {
      events->put({UiEvent::Kind::Message, ""});
    });
    QTRY_VERIFY(!w.app.busy());
    QCOMPARE(w.app.status_text(), std::string(texts::FINISHED));
  }

  void pauseWhileIdleShowsItsTextAndDoesNotStopTheNextOperation() {
    test::TempDir dir;
    Window w(dir / "data");
    w.app.pause();
    QCOMPARE(w.app.status_text(), std::string(texts::PAUSING));
    QVERIFY(w.app.stop()->is_set());
    // Starts as true so that an operation that did not run cannot pass; the worker has to write
    // false, which needs the stop flag cleared before it starts.
    std::atomic<bool> saw_stop{true};
    w.app.background([&, stop = w.app.stop()] { saw_stop = stop->is_set(); });
    QTRY_VERIFY(!w.app.busy());
    QVERIFY(!saw_stop);
  }

  void closeWhileBusyIsRefusedUntilTheOperationEnds() {
    test::TempDir dir;
    Window w(dir / "data");
    std::atomic<bool> release{false};
    std::atomic<bool> saw_stop{false};
    w.app.background([&, stop = w.app.stop()] {
      while (!release) QThread::msleep(5);
      // Read after the release, which comes later than the refused close, so it tells whether that
      // close asked the running operation to stop.
      saw_stop = stop->is_set();
    });
    // close() returns false when the window refuses the event. The refusal also acts as a pause:
    // the status changes and the stop flag is set.
    QVERIFY(!w.root.close());  // the title bar's close button
    QVERIFY(w.root.isVisible());
    QCOMPARE(w.app.status_text(), std::string(texts::PAUSING));
    QCOMPARE(w.dialogs.shown.back().title, std::string("Finishing request / 等待请求结束"));
    QCOMPARE(w.dialogs.shown.back().text,
             std::string("The active request may be billable. Wait until it finishes, then close / "
                         "当前请求可能已计费，请等本次请求结束后关闭。"));
    release = true;
    QTRY_VERIFY(!w.app.busy());
    QVERIFY(saw_stop);
    QVERIFY(w.root.close());
    QVERIFY(!w.root.isVisible());
  }

  void pumpSurvivesAFailingRefreshAndHandlesWhatFollows() {
    test::TempDir dir;
    Window w(dir / "data");
    // The ledger can no longer be read: its file is now a folder.
    std::filesystem::remove(dir / "data/jobs.db");
    std::filesystem::create_directory(dir / "data/jobs.db");
    // Both events are queued together, so the message shows only if the failing refresh did not
    // end the pump.
    w.app.events()->put({UiEvent::Kind::Refresh, ""});
    w.app.events()->put({UiEvent::Kind::Message, "after the refresh"});
    QTRY_COMPARE(w.app.status_text(), std::string("after the refresh"));
    // This time no message follows. In the first round the later message replaced the error text;
    // here it stays and can be checked.
    w.app.events()->put({UiEvent::Kind::Refresh, ""});
    QTRY_COMPARE(w.app.status_text(), std::string(PUBLIC_ERROR_TEXT));
    w.app.events()->put({UiEvent::Kind::Message, "the pump still runs"});
    QTRY_COMPARE(w.app.status_text(), std::string("the pump still runs"));
  }

  void entryMasksSecretsButKeepsTheRealText() {
    test::TempDir dir;
    Window w(dir / "data");
    BoundText order, order_key;
    QWidget* page = w.find<QWidget>("connection");
    QLineEdit* plain = ui::entry(page, "Image-pack order ID / 商品图订单号", order, 0);
    QLineEdit* secret = ui::entry(page, "Order access key / 订单访问密钥", order_key, 1, true);
    QCOMPARE(plain->echoMode(), QLineEdit::Normal);
    QCOMPARE(secret->echoMode(), QLineEdit::Password);
    QVERIFY(secret->styleSheet().contains("8226"));
    // Typing must reach the bound text as plain characters although the field shows them masked.
    QTest::keyClicks(secret, "ok-key-123");
    QCOMPARE(order_key.get(), std::string("ok-key-123"));
    // The other direction: a value set in code appears in the field.
    order.set("PT-ABCDEF");
    QCOMPARE(plain->text(), QString("PT-ABCDEF"));
  }

  void dataFolderFollowsLocalAppDataThenTheUsersDataFolder() {
    {
      ScopedEnv local("LOCALAPPDATA", "/srv/appdata");
      QCOMPARE(app_dir(), std::filesystem::path("/srv/appdata/Velmora/Pictora"));
    }
    // The block above has put the variable back, so this reads the machine's own value. If it is
    // set it wins over the other folders, and the cases below could not be reached.
    const char* had_local = std::getenv("LOCALAPPDATA");
    if (had_local) return;  // the machine sets it for everyone: nothing more to see here
    {
      ScopedEnv xdg("XDG_DATA_HOME", "/srv/xdg");
      QCOMPARE(app_dir(), std::filesystem::path("/srv/xdg/Velmora/Pictora"));
    }
    ScopedEnv home("HOME", "/home/seller");
    ::unsetenv("XDG_DATA_HOME");
    QCOMPARE(app_dir(), std::filesystem::path("/home/seller/.local/share/Velmora/Pictora"));
  }

  void oneLockPerDataFolder() {
    test::TempDir dir;
    // Keeps the lock files of this test out of the real session's runtime folder.
    ScopedEnv runtime("XDG_RUNTIME_DIR", dir.path().string());
    for (const auto& [folder, expected] : test::LOCK_NAMES) QCOMPARE(lock_name(folder), std::string(expected));
    // A closing slash must not give the same folder a second name, or two workbenches could run on
    // it.
    QCOMPARE(lock_name("/data/Velmora/Pictora/"), lock_name("/data/Velmora/Pictora"));
    QVERIFY(lock_name("/data/Velmora/Pictora") != lock_name("/other/Velmora/Pictora"));
    // On the heap so that reset() can give the lock back in the middle of the test.
    auto first = std::make_unique<InstanceLock>("/data/Velmora/Pictora");
    QVERIFY(first->state() == InstanceLock::State::Held);
    // The lock is refused even inside the same process, so it belongs to the object and not to the
    // process. These temporaries end with their statement and hold nothing afterwards.
    QVERIFY(InstanceLock("/data/Velmora/Pictora").state() == InstanceLock::State::TakenByAnother);
    QVERIFY(InstanceLock("/other/Velmora/Pictora").state() == InstanceLock::State::Held);
    first.reset();
    QVERIFY(InstanceLock("/data/Velmora/Pictora").state() == InstanceLock::State::Held);
  }

  // Without a runtime folder the lock and the raise channel stay in the seller's own data folder:
  // names taken first in the shared temporary folder keep nothing from starting.
  void withoutARuntimeFolderTheLockStaysInTheDataFolder() {
    test::TempDir dir;
    const std::filesystem::path shared = dir.path() / "shared", data = dir.path() / "seller" / "Velmora" / "Pictora";
    ScopedEnv runtime("XDG_RUNTIME_DIR", "");
    ScopedEnv tmp("TMPDIR", shared.string());
    for (const char* suffix : {".lock", ".raise"})  // squatted, as another user could
      std::filesystem::create_directories(shared / (lock_name(data) + suffix));
    // The data folder does not exist yet; taking the lock creates it, and the permissions checked
    // below show that it is open to the owner alone.
    const InstanceLock first(data);
    QVERIFY(first.state() == InstanceLock::State::Held);
    QVERIFY(InstanceLock(data).state() == InstanceLock::State::TakenByAnother);
    QVERIFY(std::filesystem::is_regular_file(data / (lock_name(data) + ".lock")));
    QCOMPARE(std::filesystem::path(raise_channel(data)).parent_path(), data);
    QCOMPARE(std::filesystem::status(data).permissions() & std::filesystem::perms::all,
             std::filesystem::perms::owner_all);
  }

  void secondWorkbenchOnTheSameDataFolderOnlyShowsTheBox() {
    test::TempDir dir;
    ScopedEnv local("LOCALAPPDATA", dir.path().string());
    ScopedEnv runtime("XDG_RUNTIME_DIR", dir.path().string());
    // Just the lock is held, with no window running to be brought forward, so the second start
    // falls back to the box.
    const InstanceLock first(app_dir());
    test::FakeDialogs dialogs;
    QCOMPARE(run_workbench(dialogs), 0);
    QCOMPARE(dialogs.shown.size(), std::size_t{1});
    QCOMPARE(dialogs.shown[0].kind, std::string("info"));
    QCOMPARE(dialogs.shown[0].title, std::string("Pictora"));
    QCOMPARE(dialogs.shown[0].text, std::string("Already running for this user / 当前用户已打开本软件。"));
    for (QWidget* w : QApplication::topLevelWidgets()) QVERIFY(!w->isVisible());
    // With a runtime folder set, the lock lives there, so holding it did not create the data
    // folder either.
    QVERIFY(!std::filesystem::exists(app_dir()));  // nothing was touched
  }

  void startUpFailureEndsWithItsReasonAndNoWindow() {
    test::TempDir dir;
    write_file(dir / "not-a-folder", "x");
    // A plain file stands where a folder is needed, so the data folder below it cannot be made and
    // start-up has to fail.
    ScopedEnv local("LOCALAPPDATA", (dir / "not-a-folder").string());
    ScopedEnv runtime("XDG_RUNTIME_DIR", dir.path().string());
    test::FakeDialogs dialogs;
    QCOMPARE(run_workbench(dialogs), 1);
    QCOMPARE(dialogs.shown.size(), std::size_t{1});
    QCOMPARE(dialogs.shown[0].kind, std::string("error"));
    QVERIFY(QString::fromStdString(dialogs.shown[0].text).contains("not-a-folder"));
    for (QWidget* w : QApplication::topLevelWidgets()) QVERIFY(!w->isVisible());
  }

  void aSecondStartBringsTheRunningWindowToTheFront() {
    test::TempDir dir;
    ScopedEnv local("LOCALAPPDATA", dir.path().string());
    ScopedEnv runtime("XDG_RUNTIME_DIR", dir.path().string());
    test::FakeDialogs first_dialogs, second_dialogs;
    bool restored = false;
    // The first run_workbench blocks in its event loop until its window closes, so the second
    // start must come from a timer that fires inside that loop.
    QTimer::singleShot(300, [&] {
      QWidget* window = nullptr;
      for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible() && w->windowTitle().startsWith("Velmora Pictora")) window = w;
      if (!window) return;
      window->showMinimized();
      QCOMPARE(run_workbench(second_dialogs), 0);  // the second start, while the first runs
      // The request to come forward arrives through the event loop, which this wait keeps running.
      QTRY_VERIFY(!window->isMinimized());
      // Set after the checks: if one fails it leaves the lambda early, the flag stays false and
      // the test fails below.
      restored = true;
      window->close();
    });
    QCOMPARE(run_workbench(first_dialogs), 0);
    QVERIFY(restored);
    QVERIFY(second_dialogs.shown.empty());  // no box: the window came forward instead
  }

  void qtsOwnButtonsSpeakChineseOnAChineseSystem() {
    auto translator = use_qt_translations(QLocale(QLocale::Chinese, QLocale::China));
    QVERIFY2(translator, "Qt's translations (qt6-translations-l10n) are not installed");
    // Built while the translation is in place, since the button takes its text when it is made;
    // the English case needs a new box for the same reason.
    QMessageBox box(QMessageBox::Question, "t", "x", QMessageBox::Ok | QMessageBox::Cancel);
    QCOMPARE(box.button(QMessageBox::Cancel)->text(), QString::fromUtf8("取消"));
    translator.reset();  // English again for the other tests
    QMessageBox english(QMessageBox::Question, "t", "x", QMessageBox::Ok | QMessageBox::Cancel);
    QCOMPARE(english.button(QMessageBox::Cancel)->text(), QString("Cancel"));
    QVERIFY(!use_qt_translations(QLocale(QLocale::Yoruba)));  // a language Qt has no translation for
  }

  void firstWorkbenchRunsUntilItsWindowCloses() {
    test::TempDir dir;
    ScopedEnv local("LOCALAPPDATA", dir.path().string());
    ScopedEnv runtime("XDG_RUNTIME_DIR", dir.path().string());
    test::FakeDialogs dialogs;
    bool seen = false;
    // Fires inside the event loop of run_workbench; closing the window is what lets that call
    // return.
    QTimer::singleShot(300, [&] {
      for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible()) {
          seen = w->windowTitle().startsWith("Velmora Pictora");
          w->close();
        }
    });
    QCOMPARE(run_workbench(dialogs), 0);
    QVERIFY(seen);
    QVERIFY(dialogs.shown.empty());
    // The database sits in Velmora/Pictora under LOCALAPPDATA, and it outlasts the closed window.
    QVERIFY(std::filesystem::is_regular_file(dir / "Velmora/Pictora/jobs.db"));
  }
};

}  // namespace pictora

// Supplies main with the application object that widgets need. The moc include after it is
// required because a class with Q_OBJECT is defined in a source file rather than a header.
QTEST_MAIN(pictora::WindowTest)
#include "window_test.moc"
