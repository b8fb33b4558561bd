#include "desktop/photo_strip.h"

#include <QFutureWatcher>
#include <QHBoxLayout>
#include <QImageReader>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QToolButton>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <cctype>

#include "core/utils/files.h"
#include "desktop/widgets.h"
#include "engine/validation.h"
#include "image/cutout.h"
#include "image/load.h"
#include "image/model.h"
#include "image/templates.h"

namespace pictora {
namespace {

using ui::q;

constexpr int kThumb = 64;
constexpr int kTileWidth = 150;

bool image_name(const std::filesystem::path& p) {
  std::string ext = p.extension().string();
  // The unsigned char matters: tolower is undefined for the negative values a plain char can hold.
  // ".JPG" becomes ".jpg" and matches.
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
  return ext == ".png" || ext == ".jpg" || ext == ".jpeg" || ext == ".webp";
}

// Kilobytes are rounded to the nearest: 1536 bytes give (1536 + 512) / 1024 = 2 KB. From 1048576
// bytes on it shows megabytes with one decimal, so 5242880 bytes give 5.0 MB.
QString file_size(qint64 bytes) {
  if (bytes < 1024 * 1024) return QString("%1 KB").arg((bytes + 512) / 1024);
  return QString("%1 MB").arg(static_cast<double>(bytes) / (1024.0 * 1024.0), 0, 'f', 1);
}

}  // namespace

PhotoFacts photo_facts(const std::filesystem::path& photo, int thumbnail_size) {
  PhotoFacts facts;
  if (const std::optional<FileFacts> file = regular_file_facts(photo)) facts.bytes = static_cast<qint64>(file->size);
  // One read and one decode serve the checks and the product's shape.
  PhotoCheck check = check_photo(photo);
  facts.problem = std::move(check.problem);
  if (facts.problem) {
    facts.reducible = can_reduce(photo, MAX_SOURCE_BYTES);
    facts.heif = facts.problem->starts_with("HEIC/HEIF");
  }
  QImageReader reader(ui::text_of(photo));
  reader.setAutoTransform(true);  // upright, as the pack will show it
  facts.size = reader.size();
  // Only a photo the checks accept is decoded for its thumbnail: a refused one may be huge.
  if (!facts.problem && facts.size.isValid()) {
    reader.setScaledSize(facts.size.scaled(thumbnail_size, thumbnail_size, Qt::KeepAspectRatio));
    facts.thumbnail = reader.read();
  }
  if (facts.problem) return facts;
  try {
    const Image& image = check.checked->photo.image;
    std::error_code ec;
    // With the photo's size, so that a cutout which kept the photo's backdrop is told apart.
    const std::array<int, 2> photo_size{image.width, image.height};
    if (!is_opaque(image)) {
      facts.shape = product_shape(crop_to_product(image), photo_size);
    } else if (std::filesystem::is_regular_file(models_dir() / MODEL_FILE, ec)) {
      facts.shape = product_shape(cutout(image), photo_size);  // never a download: only a model already here
    } else {
      ProductShape whole;
      whole.width = whole.solid_width = image.width;
      whole.height = whole.solid_height = image.height;
      facts.shape = whole;
      facts.whole_photo = true;
    }
  } catch (const std::exception&) {
    // No judgement of the product; the render says what is wrong with it.
  }
  return facts;
}

std::vector<std::string> photo_warnings(const PhotoFacts& facts, const Brief& brief) {
  if (!facts.shape) return {};
  ProductFit fit = assess_product(*facts.shape, brief);
  // The whole photo is larger than its product: only its smallness says something then.
  if (facts.whole_photo) fit = ProductFit{fit.enlargement};
  return product_warnings(fit);
}

// Keeps the order of the drop and puts a folder's pictures in the folder's place. Single files
// pass whatever their extension, while folders are filtered and read one level deep. A folder that
// cannot be opened adds nothing.
std::vector<std::filesystem::path> dropped_photos(const std::vector<std::filesystem::path>& dropped) {
  std::vector<std::filesystem::path> out;
  for (const std::filesystem::path& p : dropped) {
    std::error_code ec;
    if (!std::filesystem::is_directory(p, ec)) {
      out.push_back(p);
      continue;
    }
    std::vector<std::filesystem::path> inside;
    for (const auto& entry : std::filesystem::directory_iterator(p, ec))
      if (image_name(entry.path()) && entry.is_regular_file(ec)) inside.push_back(entry.path());
    // Directory order is unspecified, so the paths are sorted to give the same list each time. The
    // sort is by characters: 10.jpg comes before 2.jpg.
    std::sort(inside.begin(), inside.end());
    out.insert(out.end(), inside.begin(), inside.end());
  }
  return out;
}

// Both callbacks receive the photo's index in the list last given to show_photos(). The strip
// stays hidden until that list has a photo.
PhotoStrip::PhotoStrip(QWidget* parent, std::function<void(std::size_t)> remove,
                       std::function<void(std::size_t)> reduce)
    : QScrollArea(parent), remove_(std::move(remove)), reduce_(std::move(reduce)) {
  setObjectName("photo_strip");
  setFrameShape(QFrame::NoFrame);
  setWidgetResizable(true);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  row_ = new QWidget(this);
  line_ = new QHBoxLayout(row_);
  line_->setContentsMargins(0, 6, 0, 0);
  line_->setSpacing(6);
  setWidget(row_);
  hide();
}

QString PhotoStrip::key_of(const std::filesystem::path& photo) {
  const std::optional<FileFacts> file = regular_file_facts(photo);
  return ui::text_of(photo) + "|" + QString::number(file ? static_cast<qlonglong>(file->size) : -1) + "|" +
         QString::number(file ? static_cast<qlonglong>(file->modified_ns) : -1);
}

// Null means nothing is known for the file as it is now on disk. The pointer leads into known_, so
// it must not be kept past the next change to that table.
const PhotoFacts* PhotoStrip::facts(const std::filesystem::path& photo) const {
  const auto found = known_.constFind(key_of(photo));
  return found == known_.constEnd() ? nullptr : &*found;
}

// Only results for photos still listed are carried over, so known_ does not grow with photos that
// were removed. A check already under way is left to finish, and its result is stored even if its
// photo has gone; the next call drops it.
void PhotoStrip::show_photos(const std::vector<std::filesystem::path>& photos) {
  photos_ = photos;
  QHash<QString, PhotoFacts> kept;
  for (const std::filesystem::path& photo : photos_) {
    const QString key = key_of(photo);
    if (const auto found = known_.constFind(key); found != known_.constEnd()) {
      kept.insert(key, *found);
      continue;
    }
    // Covers a photo listed twice as well as one still being checked since an earlier call.
    if (running_.contains(key)) continue;
    running_.insert(key, true);
    ++checking_;
    auto* watcher = new QFutureWatcher<PhotoFacts>(this);
    // The key is the one from the start of the check, so a file changed meanwhile is not given the
    // old result.
    connect(watcher, &QFutureWatcher<PhotoFacts>::finished, this, [this, watcher, key] {
      running_.remove(key);
      --checking_;
      known_.insert(key, watcher->result());
      // Deleted later because the watcher is still sending the signal that runs this handler.
      watcher->deleteLater();
      fill();
      // Called after fill(), so the tiles already show the last result when the callback runs.
      if (!checking_ && idle_) idle_();
    });
    // Decoding a 20-megapixel photo takes a while: never on the window thread.
    watcher->setFuture(QtConcurrent::run([photo] { return photo_facts(photo, kThumb); }));
  }
  known_ = std::move(kept);
  fill();
}

void PhotoStrip::fill() {
  while (QLayoutItem* item = line_->takeAt(0)) {
    delete item->widget();
    delete item;
  }
  for (std::size_t i = 0; i < photos_.size(); ++i) {
    QFrame* tile = make_tile(i);
    line_->addWidget(tile, 0, Qt::AlignTop);
    // A tile made while the strip shows stays hidden until the event loop shows it, and a hidden
    // tile counts for nothing in the height below: shown now, it is measured.
    tile->show();
  }
  line_->addStretch(1);
  // As tall as its tallest tile (a refusal adds lines) and room for the scroll bar ten photos need.
  setFixedHeight(row_->sizeHint().height() + horizontalScrollBar()->sizeHint().height());
  setVisible(!photos_.empty());
}

QFrame* PhotoStrip::make_tile(std::size_t i) {
  const std::filesystem::path& photo = photos_[i];
  const PhotoFacts* known = facts(photo);
  const QString name = ui::text_of(photo.filename());
  auto* tile = new QFrame(row_);
  tile->setObjectName("photo_" + name);
  tile->setFrameShape(QFrame::StyledPanel);
  // A tile with a copy to offer widens for its button rather than cut its words.
  const QString offer_text = known && known->reducible ? (known->heif ? q("Use a JPEG copy\n使用 JPEG 副本")
                                                                      : q("Use a reduced copy (20 MP)\n使用缩小副本"))
                                                       : QString();
  int width = kTileWidth;
  for (const QString& line : offer_text.split('\n'))
    width = std::max(width, tile->fontMetrics().horizontalAdvance(line) + 32);
  tile->setFixedWidth(width);
  auto* column = new QVBoxLayout(tile);
  column->setContentsMargins(4, 4, 4, 4);
  column->setSpacing(2);
  column->addLayout(tile_top(tile, known, i));
  QLabel* title = ui::label(tile->fontMetrics().elidedText(name, Qt::ElideMiddle, width - 10), tile);
  title->setToolTip(ui::text_of(photo));
  column->addWidget(title);
  add_notes(column, tile, known, width);
  if (known && known->reducible) column->addWidget(offer_button(tile, offer_text, i));
  column->addStretch(1);
  return tile;
}

// The thumbnail and the button that removes the photo.
QHBoxLayout* PhotoStrip::tile_top(QFrame* tile, const PhotoFacts* known, std::size_t i) {
  auto* top = new QHBoxLayout();
  auto* picture = new QLabel(tile);
  picture->setFixedSize(kThumb, kThumb);
  picture->setAlignment(Qt::AlignCenter);
  if (known && !known->thumbnail.isNull())
    picture->setPixmap(QPixmap::fromImage(known->thumbnail));
  else
    picture->setText(known ? q("—") : q("…"));
  top->addWidget(picture);
  top->addStretch(1);
  auto* remove = new QToolButton(tile);
  remove->setObjectName("remove_photo");
  remove->setText(q("✕"));
  remove->setToolTip(q("Remove this photo / 移除此图片"));
  remove->setAutoRaise(true);
  connect(remove, &QToolButton::clicked, this, [this, i] { remove_(i); });
  top->addWidget(remove, 0, Qt::AlignTop);
  return top;
}

// The file's size and megapixels, then why it cannot be used or what to check before paying.
void PhotoStrip::add_notes(QVBoxLayout* column, QFrame* tile, const PhotoFacts* known, int width) {
  QString facts = q("Checking… / 检查中…");
  if (known) {
    facts = file_size(known->bytes);
    if (known->size.isValid())
      facts +=
          QString(" · %1 MP").arg(static_cast<double>(known->size.width()) * known->size.height() / 1e6, 0, 'f', 1);
  }
  column->addWidget(ui::label(facts, tile, 0, "photo_facts"));
  if (!known) return;
  if (known->problem) {
    QLabel* problem = ui::label(q(*known->problem), tile, width - 10, "photo_problem");
    problem->setStyleSheet("color: #b3261e;");
    column->addWidget(problem);
  }
  // Warnings for a pack of every platform, before the form says which.
  static const Brief every_platform = [] {
    Brief brief;
    brief.features = brief.dimensions = "x";
    const Json templates = config();  // held: iterating a member of a temporary would dangle
    for (const auto& [key, value] : templates.at("platforms").items()) brief.platforms.push_back(key);
    return brief;
  }();
  for (const std::string& warning : photo_warnings(*known, every_platform)) {
    QLabel* note = ui::label(q(warning), tile, width - 10, "photo_warning");
    note->setStyleSheet("color: #8a5a00;");
    column->addWidget(note);
  }
}

QPushButton* PhotoStrip::offer_button(QFrame* tile, const QString& text, std::size_t i) {
  QPushButton* offer = ui::button(text, tile, "reduce_photo");
  offer->setToolTip(
      q("A copy is made in Pictora's data folder; the original stays as it is / "
        "副本保存在 Pictora 数据目录，原图不变"));
  connect(offer, &QPushButton::clicked, this, [this, offer, i] {
    offer->setEnabled(false);
    offer->setText(q("Making the copy…\n正在制作副本…"));
    reduce_(i);
  });
  return offer;
}

}  // namespace pictora
