#include "training_worker.h"

#include <QCoreApplication>

namespace trillmate {

TrainingWorker::TrainingWorker(const ConnectionSettings& settings, QObject* parent)
    : QObject(parent), shared_(std::make_shared<Shared>()), home_(QCoreApplication::instance()),
      thread_(new QThread), context_(new QObject) {
    Q_ASSERT(home_ && home_->thread() == thread());
    thread_->setObjectName(QStringLiteral("training"));
    context_->moveToThread(thread_);
    // The context ends with its thread, on it.
    connect(thread_, &QThread::finished, context_, &QObject::deleteLater);
    thread_->start();
    // Qt's connections belong to the thread that opened them: made there.
    auto shared = shared_;
    QMetaObject::invokeMethod(
        context_,
        [shared, settings] {
            shared->connection = std::make_unique<MyConnection>();
            shared->connection->setObjectName(QStringLiteral("MyConnection1"));
            shared->connection->setSettings(settings);
        },
        Qt::QueuedConnection);
}

TrainingWorker::~TrainingWorker() {
    shared_->ended = true;
    auto shared = shared_;
    QThread* thread = thread_;
    QMetaObject::invokeMethod(
        context_,
        [shared, thread] {
            shared->connection.reset();
            thread->quit();
        },
        Qt::QueuedConnection);
    // A statement still waiting on a hung server holds the thread; nothing is left to do
    // there, so it is not waited for: the thread ends by itself when the statement does.
    if (thread_->wait(QDeadlineTimer(200))) {
        delete thread_;
        return;
    }
    ++stillRunning_;
    connect(thread_, &QThread::finished, thread_, [thread = thread_] {
        --stillRunning_;
        thread->deleteLater();
    });
}

} // namespace trillmate
