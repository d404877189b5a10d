#include "common/OffThreadRelease.h"

#include <QThreadPool>

namespace halvane {

namespace {

// Below this the free takes a few microseconds wherever it happens.
constexpr qsizetype worthMovingBytes = qsizetype(1) << 20;

template <typename Storage>
void release(Storage&& storage, qsizetype bytes)
{
    Storage taken = std::forward<Storage>(storage);
    if (bytes < worthMovingBytes || !taken.isDetached())
        return;
    QThreadPool::globalInstance()->start([taken = std::move(taken)]() mutable { taken = Storage(); });
}

} // namespace

void releaseOffThread(QString&& text)
{
    release(std::move(text), text.capacity() * qsizetype(sizeof(QChar)));
}

void releaseOffThread(QByteArray&& bytes)
{
    release(std::move(bytes), bytes.capacity());
}

} // namespace halvane
