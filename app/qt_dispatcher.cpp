/*
 * Posts a callable to the owner object's thread as a queued invocation.
 */
#include "app/qt_dispatcher.h"

#include <QtCore/QMetaObject>

void QtDispatcher::Post(std::function<void()> call) {
    QMetaObject::invokeMethod(m_pOwner, std::move(call), Qt::QueuedConnection);
}
