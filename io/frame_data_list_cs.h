#pragma once

#include <memory>

#include "io/frame_data.h"
#include "io/mutex.h"
#include "io/object_list.h"

// The queue that hands received frames from the IO thread to their consumer.
// Callers hold the lock around Add, Count, First and RemoveFirst; Clear locks
// by itself.
class FrameDataListCS : public ObjectList<FrameData, 16>, public Mutex {
public:
    void Clear() override {
        MutexLock hold(*this);
        ObjectList::Clear();
    }

    // The usual take-one sequence: the oldest frame, or null when empty. The
    // caller works on it after the lock is released.
    std::unique_ptr<FrameData> TakeFirst() {
        MutexLock hold(*this);
        return RemoveFirst(false);
    }
};
