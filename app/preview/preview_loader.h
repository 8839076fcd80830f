#pragma once

#include "preview/bout_audio.h"

#include <QHash>
#include <QObject>
#include <QThreadPool>
#include <functional>
#include <memory>
#include <mutex>

namespace trillmate {

// One bout read and transformed.
struct BoutPreview {
    QString path;
    BoutAudio audio;
    Spectrogram spectrogram;
    qint64 bytes() const {
        return qint64(audio.samples.size() + spectrogram.db.size()) * qint64(sizeof(float));
    }
};

// What was read, kept while it fits: at most `maxBytes`, the least recently used going first.
// Keyed by path, size and modification time, so a file that changed is read again. Used from
// the loader's pool: every call takes its lock.
class PreviewCache {
public:
    explicit PreviewCache(qint64 maxBytes = 64 * 1024 * 1024) : maxBytes_(maxBytes) {}
    // Looks at the file: never on the window's thread, where a hung share would hold it.
    static QString keyOf(const QString& path);
    std::shared_ptr<const BoutPreview> find(const QString& key);
    void insert(const QString& key, std::shared_ptr<const BoutPreview> preview);
    qint64 bytes() const;

private:
    mutable std::mutex mutex_;
    qint64 maxBytes_;
    qint64 bytes_ = 0;
    quint64 clock_ = 0;
    struct Entry {
        std::shared_ptr<const BoutPreview> preview;
        quint64 used = 0;
    };
    QHash<QString, Entry> entries_;
};

// Reads and transforms bouts off the window's thread, on a small pool of its own, so that one
// file stuck on a hung share does not hold the others (nor the window: even the cache's look
// at a file's size and time is made there); each result comes back to the thread
// that owns the loader as it is ready.
class PreviewLoader : public QObject {
    Q_OBJECT
public:
    explicit PreviewLoader(SpectrogramShape shape, QObject* parent = nullptr);
    ~PreviewLoader() override;

    // Drops what earlier requests still have coming, and asks for these paths.
    void request(const QStringList& paths);
    // One path again, through the cache, whatever else is asked meanwhile; `done` runs on
    // this loader's thread, unless `context` is gone by then.
    void fetch(const QString& path, QObject* context,
               std::function<void(std::shared_ptr<const BoutPreview>)> done);
    PreviewCache& cache() { return *cache_; }
    // Runs every request to its end; for the benchmark.
    bool waitForDone(int ms) { return pool_->waitForDone(ms); }

signals:
    void ready(const QString& path, std::shared_ptr<const trillmate::BoutPreview> preview);

private:
    SpectrogramShape shape_;
    std::shared_ptr<PreviewCache> cache_ = std::make_shared<PreviewCache>();
    // Never joined while a read waits on a hung share: the loader's end abandons it.
    QThreadPool* pool_;
    std::shared_ptr<int> generation_ = std::make_shared<int>(0);
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace trillmate
