/*
 * Lists the bouts of the next update as table rows and lets a person see and hear them. setBouts
 * fills the rows and asks the loader for their files; an answer comes back through show, which
 * writes the state, draws the thumbnail and enables Play. Clicks on a row or on Play go through
 * withPreview, which hands over the preview still in memory or has the file read again. Answers
 * can come after a new selection, so a row's current path is compared before a late one is used.
 * playing_ holds the row being heard, or -1, and stopPlaying resets it.
 */
#include "next_update_view.h"

#include "view_place.h"

#include "preview/sound_out.h"

#include <QDir>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <cmath>

namespace trillmate {

namespace {
// Also the mark by which the slow timer finds the rows still without an answer, so setBouts and
// the timer have to share this one text.
const QString readingText = QStringLiteral("reading\u2026");
} // namespace

namespace {
// The table's columns from left to right; Columns comes last and is their number, so a new column
// goes before it and needs its header label in the constructor.
enum Column { Recnum, Duration, Name, State, Picture, Play, Columns };
// Esc closes the window it watches, as it closes the durations view.
class EscCloses : public QObject {
public:
    // A child of the window it watches, so it is deleted together with it.
    explicit EscCloses(QWidget* window) : QObject(window), window_(window) {}
    // True ends the Esc press here; false lets every other event go on to the window.
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() != QEvent::KeyPress || static_cast<QKeyEvent*>(e)->key() != Qt::Key_Escape)
            return false;
        window_->close();
        return true;
    }

private:
    QWidget* window_;
};

constexpr int thumbWidth = 120, thumbHeight = 40;
} // namespace

// Each pixel takes one frame and bin, not an average, so a small thumbnail skips some of them. An
// empty spectrogram gives an all-white image.
QImage spectrogramImage(const Spectrogram& s, QSize size, double floorDb) {
    QImage image(size, QImage::Format_Grayscale8);
    image.fill(255);
    if (s.frames == 0 || s.bins == 0)
        return image;
    for (int y = 0; y < size.height(); ++y) {
        // Row 0 is the top, so bins are counted from the bottom: with 40 rows and 129 bins, y = 39
        // gives bin 0 and y = 0 gives 39 * 129 / 40 = 125.
        const int bin = std::min(s.bins - 1, (size.height() - 1 - y) * s.bins / size.height());
        uchar* line = image.scanLine(y);
        for (int x = 0; x < size.width(); ++x) {
            const int frame = std::min(s.frames - 1, x * s.frames / size.width());
            // Level and floor are both negative dB, so the quotient is 0 at the peak and 1 at the
            // floor: with a floor of -60, a level of -15 gives 0.25 and grey 63. The clamp makes
            // anything below the floor plain white.
            const double level = std::clamp(s.at(frame, bin) / floorDb, 0.0, 1.0);
            line[x] = uchar(255 * level); // 0 dB black, the floor white
        }
    }
    return image;
}

namespace {

// The legend: 0 dB (the file's peak) black down to the floor white.
void drawLevelLegend(QPainter& g, const QRect& legend, double floorDb) {
    for (int y = 0; y < legend.height(); ++y) {
        // The same linear scale as in spectrogramImage: grey 0 in the top line, 255 in the bottom
        // one. The max keeps a legend one pixel high from dividing by zero.
        const int grey = 255 * y / std::max(legend.height() - 1, 1);
        g.setPen(QColor(grey, grey, grey));
        g.drawLine(legend.left(), legend.top() + y, legend.right(), legend.top() + y);
    }
    g.setPen(Qt::black);
    g.drawRect(legend.adjusted(0, 0, -1, -1));
    g.drawText(legend.right() + 3, legend.top(), 40, 14, Qt::AlignLeft, QStringLiteral("0 dB"));
    g.drawText(legend.right() + 3, legend.bottom() - 14, 40, 14, Qt::AlignLeft,
               QStringLiteral("%1").arg(int(floorDb)));
}

} // namespace

QImage boutPicture(const BoutPreview& p, const SpectrogramShape& shape, QSize plot) {
    // Room around the plot for the kHz labels (left), the legend (right) and the time axis
    // (bottom): a plot of 720 × 260 makes an image of 846 × 394.
    const int left = 56, right = 70, top = 10, wave = 80, gap = 8, bottom = 36;
    QImage image(left + plot.width() + right, top + wave + gap + plot.height() + bottom,
                 QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter g(&image);
    g.setPen(Qt::black);
    const QRect waveRect(left, top, plot.width(), wave);
    const QRect specRect(left, top + wave + gap, plot.width(), plot.height());
    // The waveform: the extremes of each column's samples.
    const auto& x = p.audio.samples;
    const int mid = waveRect.center().y();
    g.setPen(QColor(30, 60, 110));
    for (int col = 0; col < plot.width() && !x.empty(); ++col) {
        // The columns share out the samples by integer division: of 22050 samples over 720
        // columns, column 0 takes 0 to 29 and column 1 takes 30 to 60. With fewer samples than
        // columns, a + 1 still gives each column one sample to draw.
        const size_t a = size_t(col) * x.size() / size_t(plot.width());
        const size_t b = std::max(a + 1, size_t(col + 1) * x.size() / size_t(plot.width()));
        // Starting from 0 ties every line to the centre, even where all samples of a column lie on
        // one side. A sample of 1.0 reaches 40 pixels up, half of the waveform's height.
        float lo = 0, hi = 0;
        for (size_t i = a; i < b && i < x.size(); ++i)
            lo = std::min(lo, x[i]), hi = std::max(hi, x[i]);
        g.drawLine(left + col, mid - int(hi * wave / 2), left + col, mid - int(lo * wave / 2));
    }
    g.drawImage(specRect, spectrogramImage(p.spectrogram, plot, shape.floorDb));
    g.setPen(Qt::black);
    // The frames come after the spectrogram image, which would otherwise cover its own. They are
    // one pixel smaller because drawRect paints its right and bottom edges one pixel outside the
    // rectangle.
    g.drawRect(waveRect.adjusted(0, 0, -1, -1));
    g.drawRect(specRect.adjusted(0, 0, -1, -1));
    // Time in ms under the spectrogram.
    const double ms = p.audio.sampleRate ? 1000.0 * double(x.size()) / p.audio.sampleRate : 0;
    // Keeps the labels from crowding: a bout of 1000 ms gets a tick every 200 ms, the one for 200
    // ms at 56 + 144 = 200 on a plot 720 wide. Without samples or a sample rate, ms is 0 and only
    // the tick at 0 is drawn.
    const double step = ms > 2000 ? 500 : ms > 800 ? 200 : ms > 200 ? 100 : 20;
    for (double t = 0; t <= ms; t += step) {
        const int px = left + int(t / std::max(ms, 1.0) * plot.width());
        g.drawLine(px, specRect.bottom(), px, specRect.bottom() + 4);
        g.drawText(px - 20, specRect.bottom() + 6, 40, 14, Qt::AlignHCenter,
                   QString::number(int(t)));
    }
    g.drawText(specRect.left(), specRect.bottom() + 20, plot.width(), 14, Qt::AlignHCenter,
               QStringLiteral("time (ms)"));
    // Frequency in kHz beside it.
    const double topKhz = p.spectrogram.bins * p.spectrogram.binHz / 1000.0;
    // Labels every 2 kHz above a top of 8 kHz, else every 1 kHz. An empty spectrogram has a top of
    // 0 and gets the label 0 alone; the 0.001 below keeps that from dividing by zero.
    for (int k = 0; k <= int(topKhz); k += topKhz > 8 ? 2 : 1) {
        const int py = specRect.bottom() - int(k / std::max(topKhz, 0.001) * plot.height());
        g.drawLine(left - 4, py, left, py);
        g.drawText(0, py - 7, left - 6, 14, Qt::AlignRight, QString::number(k));
    }
    // Only this label is turned; without the restore the legend after it would be drawn in the
    // rotated coordinates too.
    g.save();
    g.translate(12, specRect.center().y());
    g.rotate(-90);
    g.drawText(-40, -10, 80, 14, Qt::AlignHCenter, QStringLiteral("kHz"));
    g.restore();
    drawLevelLegend(g, QRect(specRect.right() + 16, specRect.top(), 12, plot.height()),
                    shape.floorDb);
    return image;
}

QString TNextUpdate::noAudioReason() {
    return SoundOut::unavailable();
}

TNextUpdate::TNextUpdate(SpectrogramShape shape, QWidget* parent)
    : QWidget(parent), shape_(shape), loader_(new PreviewLoader(shape, this)) {
    setObjectName(QStringLiteral("nextUpdate"));
    auto* title = new QLabel(QStringLiteral("Next update"), this);
    QFont bold = title->font();
    bold.setBold(true);
    title->setFont(bold);
    table_ = new QTableWidget(0, Columns, this);
    table_->setObjectName(QStringLiteral("nextUpdateTable"));
    table_->setHorizontalHeaderLabels({QStringLiteral("recnum"), QStringLiteral("ms"),
                                       QStringLiteral("file"), QStringLiteral("state"),
                                       QStringLiteral("spectrogram"), QString()});
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->setSelectionMode(QAbstractItemView::SingleSelection);
    table_->verticalHeader()->hide();
    table_->verticalHeader()->setDefaultSectionSize(thumbHeight + 4);
    table_->setIconSize(QSize(thumbWidth, thumbHeight));
    // Narrow enough for the view beside the main window; a cut name or state is whole in
    // its tooltip.
    table_->setColumnWidth(Recnum, 56);
    table_->setColumnWidth(Duration, 44);
    table_->setColumnWidth(Name, 120);
    table_->setColumnWidth(State, 104);
    table_->setColumnWidth(Picture, thumbWidth + 8);
    table_->setColumnWidth(Play, 76);
    // Narrower than its columns, left of the main window's sliders on a small screen, it
    // scrolls to the pictures and Play.
    table_->horizontalHeader()->setSectionResizeMode(Name, QHeaderView::Stretch);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(title);
    layout->addWidget(table_, 1);
    connect(loader_, &PreviewLoader::ready, this, &TNextUpdate::show);
    connect(table_, &QTableWidget::cellClicked, this, [this](int row, int) { showLarge(row); });
    // Started anew by each setBouts. It changes only the rows that still say they are being read,
    // and a later answer overwrites its text in show.
    slow_ = new QTimer(this);
    slow_->setSingleShot(true);
    slow_->setInterval(5000);
    connect(slow_, &QTimer::timeout, this, [this] {
        for (int row = 0; row < table_->rowCount(); ++row)
            if (table_->item(row, State)->text() == readingText)
                table_->item(row, State)->setText(QStringLiteral("still reading after 5 s"));
    });
}

// Stops while the table still exists, since stopPlaying also resets a button in it; child widgets
// are deleted only after this body.
TNextUpdate::~TNextUpdate() {
    stopPlaying();
}

// Playing stops first because playing_ is a row number of the old selection. With shown_ emptied,
// clicks on a row do nothing until its file has been answered anew.
void TNextUpdate::setBouts(const QList<SelectedBout>& bouts) {
    stopPlaying();
    bouts_ = bouts;
    shown_.clear();
    table_->setRowCount(int(bouts.size()));
    QStringList paths;
    noAudio_ = noAudioReason();
    const QString& noAudio = noAudio_;
    for (int row = 0; row < int(bouts.size()); ++row) {
        const SelectedBout& b = bouts[row];
        auto text = [&](int column, const QString& t) {
            auto* item = new QTableWidgetItem(t);
            table_->setItem(row, column, item);
            return item;
        };
        text(Recnum, QString::number(b.recnum));
        text(Duration, QString::number(b.duration));
        text(Name, boutFileName(b.file))
            ->setToolTip(b.mapped ? b.file + QStringLiteral("\nread from ") +
                                        QDir::toNativeSeparators(b.local)
                                  : b.file);
        // The first reason that applies wins: left out, then no file, then no local path, and only
        // then reading. A row left out can still have a local file, which is requested below like
        // the others.
        text(State, !b.leftOut.isEmpty() ? b.leftOut
                    : b.file.isEmpty()   ? QStringLiteral("missing (no file)")
                    : b.local.isEmpty() ? QStringLiteral("missing (%1)").arg(unmappedReason(b.file))
                                        : readingText);
        text(Picture, QString());
        auto* button = new QPushButton(QStringLiteral("Play"), table_);
        button->setObjectName(QStringLiteral("play%1").arg(row));
        button->setEnabled(false);
        if (!noAudio.isEmpty())
            button->setToolTip(noAudio);
        else if (!b.echoOf.isEmpty())
            button->setToolTip(QStringLiteral("plays this bout, then the placed bout it echoes "
                                              "(%1)")
                                   .arg(QDir::toNativeSeparators(b.echoOf)));
        // The captured row stays right because each setBouts gives every row a new button.
        connect(button, &QPushButton::clicked, this, [this, row] { play(row); });
        table_->setCellWidget(row, Play, button);
        // A file used by several rows is requested once; show then fills every row that has its
        // path.
        if (!b.local.isEmpty() && !paths.contains(b.local))
            paths.append(b.local);
    }
    slow_->start();
    loader_->request(paths);
}

void TNextUpdate::show(const QString& path, const std::shared_ptr<const BoutPreview>& p) {
    shown_.insert(path, p);
    const bool missing = p->audio.missing;
    for (int row = 0; row < int(bouts_.size()); ++row) {
        if (bouts_[row].local != path)
            continue;
        QString state;
        if (missing && bouts_[row].mapped)
            state =
                QStringLiteral("missing (no such file: %1)").arg(QDir::toNativeSeparators(path));
        else if (missing)
            state = QStringLiteral("missing");
        else if (!p->audio.error.isEmpty())
            state = QStringLiteral("cannot be read (%1)").arg(p->audio.error);
        else
            state = p->audio.cut ? QStringLiteral("playable (shown up to 30 s)")
                                 : QStringLiteral("playable");
        QString tip = state;
        if (!bouts_[row].leftOut.isEmpty()) {
            state = bouts_[row].leftOut; // it stays said; its picture and Play still come
            tip = state + QStringLiteral("\nPlay: this bout, then the placed bout it echoes (%1)")
                              .arg(QDir::toNativeSeparators(bouts_[row].echoOf));
        }
        table_->item(row, State)->setText(state);
        table_->item(row, State)->setToolTip(tip);
        // A file with an error keeps the empty picture and the disabled button from setBouts.
        if (p->audio.error.isEmpty()) {
            table_->item(row, Picture)
                ->setIcon(QPixmap::fromImage(spectrogramImage(
                    p->spectrogram, QSize(thumbWidth, thumbHeight), shape_.floorDb)));
            auto* button = qobject_cast<QPushButton*>(table_->cellWidget(row, Play));
            button->setEnabled(noAudio_.isEmpty());
        }
    }
}

// Does nothing for a row whose file has not been answered yet or could not be read. `use` runs
// either at once or later, when the file has been read again, and must not keep the reference: the
// preview is held only for the call.
void TNextUpdate::withPreview(int row, std::function<void(int, const BoutPreview&)> use) {
    if (row < 0 || row >= int(bouts_.size()) || !shown_.contains(bouts_[row].local))
        return;
    const QString path = bouts_[row].local;
    if (const auto p = shown_.value(path).lock()) {
        if (p->audio.error.isEmpty())
            use(row, *p);
        return;
    }
    loader_->fetch(path, this, [this, row, path, use](std::shared_ptr<const BoutPreview> p) {
        // The selection may have changed during the read, so the row must still exist and still
        // show the same file.
        if (row < int(bouts_.size()) && bouts_[row].local == path && p->audio.error.isEmpty())
            use(row, *p);
    });
}

void TNextUpdate::closeViews() {
    stopPlaying();
    if (large_)
        large_->close();
}

void TNextUpdate::showLarge(int row) {
    withPreview(row, [this](int r, const BoutPreview& p) { showLarge(r, p); });
}

void TNextUpdate::showLarge(int row, const BoutPreview& preview) {
    const BoutPreview* p = &preview;
    // Made at the first click and then reused: closing only hides it, and as a child of this view
    // it is deleted with it.
    if (!large_) {
        large_ = new QWidget(this, Qt::Window);
        large_->setObjectName(QStringLiteral("boutView"));
        largePicture_ = new QLabel(large_);
        largePicture_->setObjectName(QStringLiteral("boutPicture"));
        (new QVBoxLayout(large_))->addWidget(largePicture_);
        large_->installEventFilter(new EscCloses(large_));
    }
    large_->setWindowTitle(
        QStringLiteral("Bout %1: %2").arg(bouts_[row].recnum).arg(boutFileName(bouts_[row].file)));
    largePicture_->setPixmap(QPixmap::fromImage(boutPicture(*p, shape_, QSize(720, 260))));
    large_->adjustSize();
    // Over the view it was opened from, and wholly on that view's screen.
    const QWidget* from = window();
    if (const QScreen* screen = from->screen()) {
        // The window may not have been shown yet and so have no known frame; the borders of the
        // window it opens from stand in for its own.
        const QSize frame = large_->size() + (from->frameGeometry().size() - from->size());
        const QRect wanted(
            from->frameGeometry().center() - QPoint(frame.width(), frame.height()) / 2, frame);
        large_->move(keptOnScreen(wanted, screen->availableGeometry()).topLeft());
    }
    large_->show();
    large_->raise();
}

void TNextUpdate::play(int row) {
    // Compared before stopPlaying, which sets playing_ to -1; afterwards a second press could not
    // be told from a first one and would start the bout again.
    const bool again = row == playing_;
    stopPlaying();
    if (again || !noAudio_.isEmpty())
        return; // "Stop playing"
    withPreview(row, [this](int r, const BoutPreview& p) { play(r, p); });
}

namespace {

QByteArray pcmOf(const std::vector<float>& samples) {
    QByteArray pcm(qsizetype(samples.size() * 2), Qt::Uninitialized);
    auto* out = reinterpret_cast<qint16*>(pcm.data());
    // The clamp comes before the scaling, since a sample beyond full scale would not fit 16 bits:
    // 1.5 becomes 32767, 0.5 becomes 16383.
    for (size_t i = 0; i < samples.size(); ++i)
        out[i] = qint16(std::clamp(samples[i], -1.f, 1.f) * 32767);
    return pcm;
}

// Another file's samples at this one's rate, near enough to be heard beside it.
std::vector<float> atRate(const std::vector<float>& samples, int from, int to) {
    if (from == to || from <= 0 || to <= 0)
        return samples;
    std::vector<float> out(size_t(double(samples.size()) * to / from));
    for (size_t i = 0; i < out.size(); ++i) {
        // Linear interpolation between the two samples around `at`: from 22050 to 44100, output 1
        // lies at 0.5, halfway between samples 0 and 1. The min repeats the last sample where k +
        // 1 would run past the end.
        const double at = double(i) * from / to;
        const size_t k = size_t(at);
        const double f = at - double(k);
        const float a = samples[std::min(k, samples.size() - 1)];
        const float b = samples[std::min(k + 1, samples.size() - 1)];
        out[i] = float(a + (b - a) * f);
    }
    return out;
}

} // namespace

void TNextUpdate::play(int row, const BoutPreview& preview) {
    // Stops again because the preview may have come late, after another row had started.
    stopPlaying();
    const QByteArray pcm = pcmOf(preview.audio.samples);
    const int rate = preview.audio.sampleRate;
    const QString echoed = bouts_[row].echoOf;
    if (echoed.isEmpty()) {
        start(row, pcm, rate);
        return;
    }
    // A bout left out as a re-recording, then half a second later the placed bout it echoes:
    // the lab hears them side by side.
    loader_->fetch(echoed, this,
                   [this, row, pcm, rate, echoed](std::shared_ptr<const BoutPreview> p) {
                       QByteArray both = pcm;
                       // The silence is rate / 2 samples of 2 bytes: 22050 bytes at a rate of
                       // 22050. If the echoed file cannot be read, the bout is played alone.
                       if (p->audio.error.isEmpty())
                           both += QByteArray(qsizetype(rate / 2) * 2, '\0') +
                                   pcmOf(atRate(p->audio.samples, p->audio.sampleRate, rate));
                       if (row < int(bouts_.size()) && bouts_[row].echoOf == echoed)
                           start(row, both, rate);
                   });
}

// The sound output is created at the first play. A row is marked as playing only once the output
// has accepted the samples, and the button goes back to "Play" when the sound ends by itself.
void TNextUpdate::start(int row, const QByteArray& pcm, int rate) {
    if (!sound_) {
        sound_ = new SoundOut(this);
        connect(sound_, &SoundOut::finished, this, [this] { stopPlaying(); });
    }
    if (!sound_->play(pcm, rate))
        return;
    playing_ = row;
    qobject_cast<QPushButton*>(table_->cellWidget(row, Play))
        ->setText(QStringLiteral("Stop playing"));
}

// Does no harm when nothing plays, so callers need not check first.
void TNextUpdate::stopPlaying() {
    if (sound_)
        sound_->stop();
    if (playing_ >= 0 && playing_ < table_->rowCount())
        if (auto* b = qobject_cast<QPushButton*>(table_->cellWidget(playing_, Play)))
            b->setText(QStringLiteral("Play"));
    playing_ = -1;
}

} // namespace trillmate
