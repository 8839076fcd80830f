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

std::shared_ptr<const BoutPreview> PreviewCache::find(const QString& key) {
    const auto it = entries_.find(key);
    if (it == entries_.end())
        return nullptr;
    it->used = ++clock_;
    return it->preview;
}

void PreviewCache::insert(const QString& key, std::shared_ptr<const BoutPreview> preview) {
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
        const QString key = PreviewCache::keyOf(path);
        if (auto cached = cache_.find(key)) {
            emit ready(path, cached);
            continue;
        }
        QPointer<PreviewLoader> self(this);
        pool_.start([self, path, key, generation, shape = shape_, current = generation_] {
            if (*current != generation)
                return;
            auto preview = std::make_shared<BoutPreview>();
            preview->path = path;
            preview->audio = readBoutAudio(path);
            if (preview->audio.error.isEmpty())
                preview->spectrogram = spectrogram(preview->audio, shape);
            QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                [self, path, key, generation, preview, current] {
                    if (!self || *current != generation)
                        return;
                    if (preview->audio.error.isEmpty())
                        self->cache_.insert(key, preview);
                    emit self->ready(path, preview);
                },
                Qt::QueuedConnection);
        });
    }
}

} // namespace trillmate
