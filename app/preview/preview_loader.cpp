#include "preview_loader.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFileInfo>
#include <QPointer>

namespace trillmate {

QString PreviewCache::keyOf(const QString& path) {
    const QFileInfo info(path);
    return path + QLatin1Char('\n') + QString::number(info.size()) + QLatin1Char('\n') +
           QString::number(info.lastModified().toMSecsSinceEpoch());
}

qint64 PreviewCache::bytes() const {
    std::lock_guard<std::mutex> hold(mutex_);
    return bytes_;
}

std::shared_ptr<const BoutPreview> PreviewCache::find(const QString& key) {
    std::lock_guard<std::mutex> hold(mutex_);
    const auto it = entries_.find(key);
    if (it == entries_.end())
        return nullptr;
    it->used = ++clock_;
    return it->preview;
}

void PreviewCache::insert(const QString& key, std::shared_ptr<const BoutPreview> preview) {
    std::lock_guard<std::mutex> hold(mutex_);
    if (entries_.contains(key) || preview->bytes() > maxBytes_)
        return;
    bytes_ += preview->bytes();
    entries_.insert(key, {std::move(preview), ++clock_});
    while (bytes_ > maxBytes_) {
        auto oldest = entries_.begin();
        for (auto it = entries_.begin(); it != entries_.end(); ++it)
            if (it->used < oldest->used)
                oldest = it;
        bytes_ -= oldest->preview->bytes();
        entries_.erase(oldest);
    }
}

PreviewLoader::PreviewLoader(SpectrogramShape shape, QObject* parent)
    : QObject(parent), shape_(shape) {
    pool_.setMaxThreadCount(3);
}

PreviewLoader::~PreviewLoader() {
    ++*generation_;
    // A read stuck on a hung share is not waited for: its answer finds no loader.
    pool_.clear();
}

void PreviewLoader::request(const QStringList& paths) {
    const int generation = ++*generation_;
    pool_.clear(); // what has not started yet
    for (const QString& path : paths) {
        QPointer<PreviewLoader> self(this);
        pool_.start(
            [self, path, generation, shape = shape_, current = generation_, cache = cache_] {
                if (*current != generation)
                    return;
                const QString key = PreviewCache::keyOf(path);
                std::shared_ptr<const BoutPreview> preview = cache->find(key);
                if (!preview) {
                    auto read = std::make_shared<BoutPreview>();
                    read->path = path;
                    read->audio = readBoutAudio(path);
                    if (read->audio.error.isEmpty()) {
                        read->spectrogram = spectrogram(read->audio, shape);
                        cache->insert(key, read);
                    }
                    preview = read;
                }
                QMetaObject::invokeMethod(
                    QCoreApplication::instance(),
                    [self, path, generation, preview, current] {
                        if (self && *current == generation)
                            emit self->ready(path, preview);
                    },
                    Qt::QueuedConnection);
            });
    }
}

} // namespace trillmate
