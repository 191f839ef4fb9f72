// The time a fresh process takes to load a shared library as the dynamic
// loader does at start (lazy binding), e.g. what linking libcrypto adds:
//   library_load libcrypto.so.3      prints load_ms=X

#include <dlfcn.h>

#include <chrono>
#include <cstdio>

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: library_load LIBRARY\n");
        return 2;
    }
    const auto start = std::chrono::steady_clock::now();
    void *library = dlopen(argv[1], RTLD_LAZY);
    const auto took = std::chrono::steady_clock::now() - start;
    if (!library) {
        std::fprintf(stderr, "%s\n", dlerror());
        return 1;
    }
    std::printf("load_ms=%.3f\n", std::chrono::duration<double, std::milli>(took).count());
    return 0;
}
