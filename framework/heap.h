#pragma once
// Reference counting for heap values.
//
// A value is registered with the function that frees it; registration counts
// no reference, so the holder retains it. The deallocator runs exactly once,
// when a release brings the count to zero. A value registered and never
// retained is freed by a single release (temporaries are dropped this way).
// Null is accepted everywhere and does nothing. Every function is safe to call
// from any thread at once, on the same value too.

#ifdef __cplusplus
extern "C" {
#endif

typedef void (*ZemDeallocateFunction)(void *);

// Returns 0 on success, -1 when the pointer is null or already registered
// (the second registration is refused and logged).
int ZemRegisterF(const void *pointer, ZemDeallocateFunction deallocator, const char *file,
                 unsigned int line, const char *function, const char *expression);
// A value that lives for the whole process: retain and release leave it alone.
int ZemRegisterSingletonF(const void *pointer, const char *file, unsigned int line,
                          const char *function, const char *expression);

// Both return the count after the change (0 when the value was freed), or -1
// for a value that is not registered (logged as an error; nothing changes).
// Null does nothing and gives 0; a singleton is left alone and gives 1.
int ZemRetain(const void *pointer);
int ZemRelease(const void *pointer);

// With debugging enabled (ZemIsDebugEnabled), logs every value that is still
// registered (singletons aside), with its count and the place it was
// registered at; logs nothing otherwise.
void ZemHeap_report(void);

// Number of values registered and not yet freed (singletons excluded); for
// tests and diagnostics.
unsigned long ZemHeap_liveCount(void);

#ifdef __cplusplus
}
#endif

#define ZemRegister(pointer, deallocator) \
  ZemRegisterF((pointer), (ZemDeallocateFunction)(deallocator), __FILE__, __LINE__, __func__, #pointer)
#define ZemRegisterSingleton(pointer) ZemRegisterSingletonF((pointer), __FILE__, __LINE__, __func__, #pointer)
