// Loaded into the real-time test with LD_PRELOAD, ahead of the C library: it sees every heap
// call and every mutex lock in the process, from the host and from the plug-in alike. It
// records only those made on a thread the test has marked as being inside processBlock, each
// with the return addresses of its callers, so the test can say where one comes from.
//
// Nothing here may allocate or lock on its own: it forwards to the C library's own entry
// points (__libc_malloc and friends, which exist for exactly this), keeps its records in a
// fixed table, and marks itself busy while it walks the stack so that the walk is not counted.

#include "AllocationCounter.h"

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <dlfcn.h>
#include <execinfo.h>
#include <new>
#include <pthread.h>

extern "C"
{
    void* __libc_malloc (size_t);
    void* __libc_calloc (size_t, size_t);
    void* __libc_realloc (void*, size_t);
    void* __libc_memalign (size_t, size_t);
    void __libc_free (void*);
}

namespace
{
// Initial-exec TLS: a preloaded library's thread-locals live in the static block, so reading
// them never calls into the dynamic linker (which could allocate).
__thread int watching __attribute__ ((tls_model ("initial-exec"))) = 0;
__thread int busy __attribute__ ((tls_model ("initial-exec"))) = 0;

OmbreloRtEvent events[OMBRELO_RT_MAX_EVENTS];
std::atomic<int> eventCount { 0 };

// The recording function's own frame; the test drops the rest of this library's frames by
// where they lie.
constexpr int ownFrames = 1;

__attribute__ ((noinline)) void record (OmbreloRtKind kind)
{
    if (watching == 0 || busy != 0)
        return;
    busy = 1;
    const int index = eventCount.fetch_add (1, std::memory_order_relaxed);
    if (index < OMBRELO_RT_MAX_EVENTS)
    {
        void* frames[OMBRELO_RT_MAX_FRAMES + ownFrames];
        const int taken = backtrace (frames, OMBRELO_RT_MAX_FRAMES + ownFrames);
        auto& event = events[index];
        event.kind = kind;
        event.numFrames = taken > ownFrames ? taken - ownFrames : 0;
        std::memcpy (event.frames, frames + ownFrames, sizeof (void*) * (size_t) event.numFrames);
    }
    busy = 0;
}

template <typename Function>
Function next (const char* name)
{
    return reinterpret_cast<Function> (dlsym (RTLD_NEXT, name));
}

using MutexCall = int (*) (pthread_mutex_t*);
using TimedMutexCall = int (*) (pthread_mutex_t*, const struct timespec*);
using RwLockCall = int (*) (pthread_rwlock_t*);
using TimedRwLockCall = int (*) (pthread_rwlock_t*, const struct timespec*);

struct RealCalls
{
    MutexCall mutexLock = nullptr, mutexTryLock = nullptr;
    TimedMutexCall mutexTimedLock = nullptr;
    RwLockCall rdLock = nullptr, wrLock = nullptr, tryRdLock = nullptr, tryWrLock = nullptr;
    TimedRwLockCall timedRdLock = nullptr, timedWrLock = nullptr;
};

RealCalls& real()
{
    static RealCalls calls = []
    {
        RealCalls c;
        c.mutexLock = next<MutexCall> ("pthread_mutex_lock");
        c.mutexTryLock = next<MutexCall> ("pthread_mutex_trylock");
        c.mutexTimedLock = next<TimedMutexCall> ("pthread_mutex_timedlock");
        c.rdLock = next<RwLockCall> ("pthread_rwlock_rdlock");
        c.wrLock = next<RwLockCall> ("pthread_rwlock_wrlock");
        c.tryRdLock = next<RwLockCall> ("pthread_rwlock_tryrdlock");
        c.tryWrLock = next<RwLockCall> ("pthread_rwlock_trywrlock");
        c.timedRdLock = next<TimedRwLockCall> ("pthread_rwlock_timedrdlock");
        c.timedWrLock = next<TimedRwLockCall> ("pthread_rwlock_timedwrlock");
        return c;
    }();
    return calls;
}

// The first backtrace loads the unwinder, which allocates; do it before anything is watched.
__attribute__ ((constructor)) void warmUp()
{
    void* frames[4];
    backtrace (frames, 4);
    real();
}

void* allocate (size_t size, OmbreloRtKind kind)
{
    record (kind);
    return __libc_malloc (size);
}

void* allocateAligned (size_t alignment, size_t size, OmbreloRtKind kind)
{
    record (kind);
    return __libc_memalign (alignment, size);
}

void* allocateOrThrow (size_t size)
{
    record (OMBRELO_RT_NEW);
    if (auto* p = __libc_malloc (size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}

void* allocateAlignedOrThrow (size_t size, std::align_val_t alignment)
{
    record (OMBRELO_RT_NEW);
    if (auto* p = __libc_memalign ((size_t) alignment, size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}
} // namespace

extern "C"
{
    void ombrelo_rt_watch (int on) { watching = on; }
    int ombrelo_rt_count() { return eventCount.load(); }
    const OmbreloRtEvent* ombrelo_rt_event (int index) { return index < OMBRELO_RT_MAX_EVENTS ? &events[index] : nullptr; }
    void ombrelo_rt_clear() { eventCount.store (0); }

    void* malloc (size_t size) { return allocate (size, OMBRELO_RT_MALLOC); }

    void* calloc (size_t count, size_t size)
    {
        record (OMBRELO_RT_MALLOC);
        return __libc_calloc (count, size);
    }

    void* realloc (void* p, size_t size)
    {
        record (OMBRELO_RT_MALLOC);
        return __libc_realloc (p, size);
    }

    void* memalign (size_t alignment, size_t size) { return allocateAligned (alignment, size, OMBRELO_RT_MALLOC); }
    void* aligned_alloc (size_t alignment, size_t size) { return allocateAligned (alignment, size, OMBRELO_RT_MALLOC); }

    int posix_memalign (void** result, size_t alignment, size_t size)
    {
        auto* p = allocateAligned (alignment, size, OMBRELO_RT_MALLOC);
        if (p == nullptr)
            return ENOMEM;
        *result = p;
        return 0;
    }

    void free (void* p)
    {
        if (p != nullptr)
            record (OMBRELO_RT_FREE);
        __libc_free (p);
    }

    int pthread_mutex_lock (pthread_mutex_t* m)
    {
        record (OMBRELO_RT_LOCK);
        return real().mutexLock (m);
    }

    int pthread_mutex_trylock (pthread_mutex_t* m)
    {
        record (OMBRELO_RT_LOCK);
        return real().mutexTryLock (m);
    }

    int pthread_mutex_timedlock (pthread_mutex_t* m, const struct timespec* t)
    {
        record (OMBRELO_RT_LOCK);
        return real().mutexTimedLock (m, t);
    }

    int pthread_rwlock_rdlock (pthread_rwlock_t* l)
    {
        record (OMBRELO_RT_LOCK);
        return real().rdLock (l);
    }

    int pthread_rwlock_wrlock (pthread_rwlock_t* l)
    {
        record (OMBRELO_RT_LOCK);
        return real().wrLock (l);
    }

    int pthread_rwlock_tryrdlock (pthread_rwlock_t* l)
    {
        record (OMBRELO_RT_LOCK);
        return real().tryRdLock (l);
    }

    int pthread_rwlock_trywrlock (pthread_rwlock_t* l)
    {
        record (OMBRELO_RT_LOCK);
        return real().tryWrLock (l);
    }

    int pthread_rwlock_timedrdlock (pthread_rwlock_t* l, const struct timespec* t)
    {
        record (OMBRELO_RT_LOCK);
        return real().timedRdLock (l, t);
    }

    int pthread_rwlock_timedwrlock (pthread_rwlock_t* l, const struct timespec* t)
    {
        record (OMBRELO_RT_LOCK);
        return real().timedWrLock (l, t);
    }
}

// operator new reaches malloc in libstdc++, but a plug-in may carry its own; each is counted
// once, as the call the code made.
void* operator new (size_t size) { return allocateOrThrow (size); }
void* operator new[] (size_t size) { return allocateOrThrow (size); }
void* operator new (size_t size, const std::nothrow_t&) noexcept { return allocate (size, OMBRELO_RT_NEW); }
void* operator new[] (size_t size, const std::nothrow_t&) noexcept { return allocate (size, OMBRELO_RT_NEW); }
void* operator new (size_t size, std::align_val_t alignment) { return allocateAlignedOrThrow (size, alignment); }
void* operator new[] (size_t size, std::align_val_t alignment) { return allocateAlignedOrThrow (size, alignment); }
void operator delete (void* p) noexcept { free (p); }
void operator delete[] (void* p) noexcept { free (p); }
void operator delete (void* p, size_t) noexcept { free (p); }
void operator delete[] (void* p, size_t) noexcept { free (p); }
void operator delete (void* p, std::align_val_t) noexcept { free (p); }
void operator delete[] (void* p, std::align_val_t) noexcept { free (p); }
void operator delete (void* p, size_t, std::align_val_t) noexcept { free (p); }
void operator delete[] (void* p, size_t, std::align_val_t) noexcept { free (p); }
