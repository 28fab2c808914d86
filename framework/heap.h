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

// For lookups that may race another thread's last release (a registry of
// values by address, a pool of shared values): retains the value unless its
// last release has already begun freeing it. Nor is a value that nobody holds
// yet retained: it is its maker's alone, and a single release of the maker's
// may free it at any moment. Quiet: a value that is not registered (dying,
// freed, or never registered) or not yet held logs nothing and gives 0.
// Otherwise the count after the retain, as ZemRetain gives it; the caller then
// owns one reference. Call it under the lock that the value's deallocator
// takes to leave the lookup, so that the address cannot name a newer value.
int ZemRetainUnlessDying(const void *pointer);

// The same retain, handed to the calling thread as a loan instead of a
// reference: the value then reads, to this thread, as a new value that nobody
// holds yet, which is what a maker returns. The thread's next ZemRetain of it
// takes the loan over (counting nothing more) and its next ZemRelease gives it
// back (dropping it, as a release drops a new value); other threads' retains
// and releases count as always, and none of them can free the value while the
// loan is out. So a reader can hand out an existing value under the makers'
// contract. Gives false, quietly, for a value that is not registered or that
// nobody holds yet (as ZemRetainUnlessDying).
// A loan never taken over nor given back keeps the value alive, as a new value
// that is never released would leak.
bool ZemLendUnlessDying(const void *pointer);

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
