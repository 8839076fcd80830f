/*
 * Serves bout previews, samples with their spectrogram, from a thread pool through a bounded
 * cache. A task takes the cache key from the file, reads and transforms the bout only on a miss,
 * and queues its answer to the main thread. Two shared values decide whether an answer still
 * counts: a generation that rises with each request, and an alive flag that the destructor clears.
 * Tasks hold the cache by shared pointer too, so they can outlive the loader.
 */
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
    // A hit counts as a use and puts the entry last in the order of eviction.
    it->used = ++clock_;
    return it->preview;
}

void PreviewCache::insert(const QString& key, std::shared_ptr<const BoutPreview> preview) {
    std::lock_guard<std::mutex> hold(mutex_);
    // Two tasks can miss the same key and both read the file; the second adds nothing, so bytes_
    // does not count it twice. A preview above the whole limit would push out everything else.
    if (entries_.contains(key) || preview->bytes() > maxBytes_)
        return;
    bytes_ += preview->bytes();
    entries_.insert(key, {std::move(preview), ++clock_});
    // The new entry has the highest clock value and fits the limit alone, so the loop ends before
    // reaching it. With a limit of 64 MiB, 50 held and 20 added make 70, and the oldest go until
    // at most 64 remain.
    while (bytes_ > maxBytes_) {
        auto oldest = entries_.begin();
        for (auto it = entries_.begin(); it != entries_.end(); ++it)
            if (it->used < oldest->used)
                oldest = it;
        bytes_ -= oldest->preview->bytes();
        entries_.erase(oldest);
    }
}

// The pool gets no parent: a child would be deleted with the loader, and QThreadPool's destructor
// waits for running tasks.
PreviewLoader::PreviewLoader(SpectrogramShape shape, QObject* parent)
    : QObject(parent), shape_(shape), pool_(new QThreadPool) {
    pool_->setMaxThreadCount(3);
}

PreviewLoader::~PreviewLoader() {
    ++*generation_;
    *alive_ = false;
    pool_->clear();
    // A read stuck on a hung share is not waited for, here nor at the program's exit: its
    // answer finds no loader, and the pool is left to it. Kept reachable, as it is meant.
    if (pool_->waitForDone(100)) {
        delete pool_;
        return;
    }
    static std::mutex abandonedLock;
    static std::vector<QThreadPool*>* abandoned = new std::vector<QThreadPool*>;
    std::lock_guard<std::mutex> hold(abandonedLock);
    abandoned->push_back(pool_);
}

namespace {

// Read once, or found in the cache.
std::shared_ptr<const BoutPreview> previewOf(const QString& path, const SpectrogramShape& shape,
                                             PreviewCache& cache) {
    const QString key = PreviewCache::keyOf(path);
    if (std::shared_ptr<const BoutPreview> found = cache.find(key))
        return found;
    auto read = std::make_shared<BoutPreview>();
    read->path = path;
    read->audio = readBoutAudio(path);
    // A failed read is returned with its error but not kept, so the next request tries the file
    // again.
    if (read->audio.error.isEmpty()) {
        read->spectrogram = spectrogram(read->audio, shape);
        cache.insert(key, read);
    }
    return read;
}

// Runs `answer` on the program's main thread, unless the program ends first.
void answerOnMainThread(std::function<void()> answer) {
    if (QCoreApplication* app = QCoreApplication::instance())
        QMetaObject::invokeMethod(app, std::move(answer), Qt::QueuedConnection);
}

} // namespace

void PreviewLoader::request(const QStringList& paths) {
    const int generation = ++*generation_;
    pool_->clear(); // what has not started yet
    for (const QString& path : paths) {
        QPointer<PreviewLoader> self(this);
        pool_->start(
            [self, path, generation, shape = shape_, current = generation_, cache = cache_] {
                if (*current != generation)
                    return;
                std::shared_ptr<const BoutPreview> preview = previewOf(path, shape, *cache);
                // If request 5 comes while a task of request 4 reads, 5 differs from 4 here and
                // the answer is dropped; the cache keeps what was read.
                if (*current != generation)
                    return; // asked for no more
                answerOnMainThread([self, path, generation, preview, current] {
                    // Checked again, as another request can come while the answer waits in the
                    // main thread's queue.
                    if (self && *current == generation)
                        emit self->ready(path, preview);
                });
            });
    }
}

// A failed read also reaches `done`, with the reason in audio.error. With a null context `done` is
// not called.
void PreviewLoader::fetch(const QString& path, QObject* context,
                          std::function<void(std::shared_ptr<const BoutPreview>)> done) {
    QPointer<QObject> receiver(context);
    pool_->start(
        [receiver, path, shape = shape_, cache = cache_, alive = alive_, done = std::move(done)] {
            if (!*alive)
                return;
            std::shared_ptr<const BoutPreview> preview = previewOf(path, shape, *cache);
            answerOnMainThread([receiver, preview, done, alive] {
                if (receiver && *alive)
                    done(preview);
            });
        });
}

} // namespace trillmate
