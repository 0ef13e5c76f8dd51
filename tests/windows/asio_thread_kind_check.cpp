// Built into the Windows platform test: <thread> first, as many files have
// it, and Asio must still use Windows' own threads, like every other file of
// the program (see cmake/mingw-w64.cmake).
#include <thread>

#include <asio/thread_pool.hpp>

#if defined(ASIO_HAS_PTHREADS)
#error "Asio chose POSIX threads in this file and Windows threads in others"
#endif
