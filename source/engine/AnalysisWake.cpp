#include "AnalysisWake.h"

#if defined(_WIN32)
 #ifndef WIN32_LEAN_AND_MEAN
  #define WIN32_LEAN_AND_MEAN
 #endif
 #ifndef NOMINMAX
  #define NOMINMAX
 #endif
 #include <windows.h>
#elif defined(__APPLE__)
 #include <dispatch/dispatch.h>
#else
 #include <cerrno>
 #include <semaphore.h>
#endif

namespace Quillon
{
// The operating system's counting semaphore: posting is a single non-blocking
// call on every platform we ship on.
struct AnalysisWake::Semaphore
{
#if defined(_WIN32)
    HANDLE handle = CreateSemaphoreW (nullptr, 0, 1, nullptr);
    ~Semaphore() { CloseHandle (handle); }
    void post() noexcept { ReleaseSemaphore (handle, 1, nullptr); }
    void wait() noexcept { WaitForSingleObject (handle, INFINITE); }
#elif defined(__APPLE__)
    dispatch_semaphore_t handle = dispatch_semaphore_create (0);
    ~Semaphore() { dispatch_release (handle); }
    void post() noexcept { dispatch_semaphore_signal (handle); }
    void wait() noexcept { dispatch_semaphore_wait (handle, DISPATCH_TIME_FOREVER); }
#else
    sem_t handle;
    Semaphore() { sem_init (&handle, 0, 0); }
    ~Semaphore() { sem_destroy (&handle); }
    void post() noexcept { sem_post (&handle); }
    void wait() noexcept
    {
        while (sem_wait (&handle) != 0 && errno == EINTR)
        {
        }
    }
#endif
};

AnalysisWake::AnalysisWake() : semaphore (std::make_unique<Semaphore>()) {}
AnalysisWake::~AnalysisWake() = default;

void AnalysisWake::signal() noexcept
{
    // One post per sleep is enough: the sleeper takes everything posted so far
    // once it runs, so further signals before it wakes add nothing.
    if (! pending.exchange (true))
        semaphore->post();
}

void AnalysisWake::wait() noexcept
{
    semaphore->wait();
    // Cleared before the caller looks at the work, so work posted from now on
    // posts again and is not slept through. Both sides use sequentially
    // consistent exchanges: either the caller sees the new work, or the
    // signaller sees the flag cleared and posts.
    pending.exchange (false);
}
} // namespace Quillon
