// A process that loads the program's Qt libraries, says when its main()
// began (CLOCK_MONOTONIC, in ns) and ends; built twice, once also linked
// with libcrypto (START_FLOOR_CRYPTO), so that bench/link.py can tell what
// loading libcrypto adds to the time before a start reaches main().

#include <QNetworkInterface>
#include <QWidget>

#ifdef START_FLOOR_CRYPTO
#include <openssl/evp.h>
#endif

#include <cstdio>
#include <ctime>

// Uses each library, so that none is left out of the link.
const void *volatile g_used[] = {
    &QWidget::staticMetaObject,
    reinterpret_cast<const void *>(&QNetworkInterface::allAddresses),
#ifdef START_FLOOR_CRYPTO
    reinterpret_cast<const void *>(&EVP_sha256),
#endif
};

int main()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    std::printf("main_ns=%lld\n", static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec);
    return g_used[0] ? 0 : 1;
}
