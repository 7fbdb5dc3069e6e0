// What the preloaded counter records, and how the real-time test reads it. The test finds
// these functions with dlsym, so it can say clearly when it runs without the counter.
#pragma once

#ifdef __cplusplus
extern "C"
{
#endif

#define OMBRELO_RT_MAX_EVENTS 262144 // a case records about 50 000 at most
#define OMBRELO_RT_MAX_FRAMES 24

    enum OmbreloRtKind
    {
        OMBRELO_RT_MALLOC, // malloc, calloc, realloc and the aligned allocators
        OMBRELO_RT_NEW, // operator new in all its forms
        OMBRELO_RT_FREE, // free and operator delete
        OMBRELO_RT_LOCK // pthread_mutex_*lock and pthread_rwlock_*lock
    };

    struct OmbreloRtEvent
    {
        enum OmbreloRtKind kind;
        int numFrames;
        void* frames[OMBRELO_RT_MAX_FRAMES];
    };

    // Turns recording on or off for the calling thread.
    void ombrelo_rt_watch (int on);
    // How many calls were recorded since the last clear (more than the table holds is possible).
    int ombrelo_rt_count (void);
    const struct OmbreloRtEvent* ombrelo_rt_event (int index);
    void ombrelo_rt_clear (void);

#ifdef __cplusplus
}
#endif
