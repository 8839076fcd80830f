#pragma once

#include "playback/playback_update.h"
#include "preview/preview_loader.h"

#include <QImage>
#include <QWidget>
#include <memory>

class QLabel;
class QPushButton;
class QTableWidget;
class QTimer;

namespace trillmate {

class SoundOut;

// Grey scale, dark is loud, as on paper sonograms: the lowest frequency at the bottom.
QImage spectrogramImage(const Spectrogram& s, QSize size, double floorDb);
// The large picture of one bout: its waveform above its spectrogram, with time in ms,
// frequency in kHz and a legend of the dB scale.
QImage boutPicture(const BoutPreview& preview, const SpectrogramShape& shape, QSize plot);

// The "Next update" section of the durations view: the bouts the next update selects, read only,
// each with its state, a spectrogram thumbnail and a button to hear it. Nothing here touches
// the playback folder.
class TNextUpdate : public QWidget {
    Q_OBJECT
public:
    // The view closes: what it plays stops, and the large bout view closes with it.
    void closeViews();
    TNextUpdate(SpectrogramShape shape, QWidget* parent = nullptr);
    ~TNextUpdate() override;

    void setBouts(const QList<SelectedBout>& bouts);
    QTableWidget* table() const { return table_; }
    // Why nothing can be played here, or nothing.
    static QString noAudioReason();

private:
    void show(const QString& path, const std::shared_ptr<const BoutPreview>& preview);
    void showLarge(int row);
    void showLarge(int row, const BoutPreview& preview);
    void play(int row);
    void play(int row, const BoutPreview& preview);
    // The row's preview as the loader has it, read again when the cache let it go.
    void withPreview(int row, std::function<void(int, const BoutPreview&)> use);
    // Plays 16-bit mono PCM for the row.
    void start(int row, const QByteArray& pcm, int rate);
    void stopPlaying();

    SpectrogramShape shape_;
    PreviewLoader* loader_;
    QTableWidget* table_;
    QTimer* slow_;
    QList<SelectedBout> bouts_;
    // What each row's file gave: its samples stay in the loader's bounded cache only.
    QHash<QString, std::weak_ptr<const BoutPreview>> shown_;
    QWidget* large_ = nullptr;
    QLabel* largePicture_ = nullptr;
    SoundOut* sound_ = nullptr;
    int playing_ = -1;
    QString noAudio_; // as of the last selection
};

} // namespace trillmate
